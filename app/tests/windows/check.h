/*
 * A small assertion harness: TEST_CASE registers a function into one shared list during static
 * initialisation, and run_all calls the chosen cases. CHECK and CHECK_EQ do not stop a case. They
 * print file, line and message and count into a per-case counter that run_all resets before each
 * case. The result is the process exit code.
 */
#pragma once
// A small assertion harness for the Windows test program (GoogleTest is not built for mingw).
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace check {

struct Case {
  const char* name;
  std::function<void()> body;
};

// A function-local static is built on first use, so Register objects in any translation unit find
// the vector ready.
inline std::vector<Case>& cases() {
  static std::vector<Case> all;
  return all;
}
inline int& failures_in_case() {
  static int n = 0;
  return n;
}

struct Register {
  Register(const char* name, std::function<void()> body) {
    cases().push_back({name, std::move(body)});
  }
};

inline void fail(const char* file, int line, const std::string& what) {
  ++failures_in_case();
  std::printf("  %s:%d: %s\n", file, line, what.c_str());
}

// Runs every case, or those whose name contains `filter`; prints "N passed, N failed".
inline int run_all(const std::string& filter) {
  int passed = 0, failed = 0;
  for (const auto& c : cases()) {
    // An empty filter runs every case.
    if (!filter.empty() && std::string(c.name).find(filter) == std::string::npos) continue;
    failures_in_case() = 0;
    c.body();
    const bool ok = failures_in_case() == 0;
    std::printf("%s %s\n", ok ? "[ OK ]" : "[FAIL]", c.name);
    (ok ? passed : failed)++;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  std::fflush(stdout);
  // Returns 0 only when nothing failed and at least one case ran, so a filter that matches nothing
  // fails the run.
  return failed == 0 && passed > 0 ? 0 : 1;
}

inline std::string shown(const std::string& s) {
  return "\"" + s + "\"";
}
inline std::string shown(const char* s) {
  return shown(std::string(s));
}
inline std::string shown(bool b) {
  return b ? "true" : "false";
}
// Any other type goes through std::to_string, so CHECK_EQ on other kinds of value needs an
// overload of its own.
template <class T>
std::string shown(const T& v) {
  return std::to_string(v);
}

}  // namespace check

#define CHECK_CAT2(a, b) a##b
#define CHECK_CAT(a, b) CHECK_CAT2(a, b)
// The two-level paste expands __LINE__ to its number before joining. The generated names are
// unique per line, so two TEST_CASEs on one line of a file would clash.
#define TEST_CASE(name)                                                                           \
  static void CHECK_CAT(check_case_, __LINE__)();                                                 \
  static check::Register CHECK_CAT(check_reg_, __LINE__)(name, CHECK_CAT(check_case_, __LINE__)); \
  static void CHECK_CAT(check_case_, __LINE__)()

#define CHECK(cond) ((cond) ? (void)0 : check::fail(__FILE__, __LINE__, "CHECK(" #cond ") failed"))
// Binding each operand to a reference evaluates it once, and do/while(0) makes the macro a single
// statement.
#define CHECK_EQ(a, b)                                                              \
  do {                                                                              \
    const auto& check_a = (a);                                                      \
    const auto& check_b = (b);                                                      \
    if (!(check_a == check_b)) {                                                    \
      check::fail(__FILE__, __LINE__,                                               \
                  std::string(#a " == " #b ": ") + check::shown(check_a) + " vs " + \
                      check::shown(check_b));                                       \
    }                                                                               \
  } while (0)
