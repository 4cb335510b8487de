// SemVer: up to three versions, one a line. Each text is accepted exactly when the grammar's
// regular expression accepts it (numbers that do not fit 64 bits aside), prints back as itself,
// and the versions compare as a reference reading of the precedence rules does. The order is
// checked to be total: reflexive, antisymmetric and transitive over every pair and triple.
#include <algorithm>
#include <optional>
#include <regex>

#include "fuzz_support.h"
#include "manifest/semver.h"

namespace {

using tessarine::manifest::SemanticVersion;

const std::regex& grammar() {
  static const std::regex re(R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*))"
                             R"((?:-((?:0|[1-9][0-9]*|[0-9]*[a-zA-Z-][0-9a-zA-Z-]*))"
                             R"((?:\.(?:0|[1-9][0-9]*|[0-9]*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
                             R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");
  return re;
}

bool fits_u64(const std::string& digits) {
  static const std::string max = "18446744073709551615";
  return digits.size() < max.size() || (digits.size() == max.size() && digits <= max);
}

int sign(int v) {
  return (v > 0) - (v < 0);
}

bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Precedence as the rules state it; numeric identifiers compared as zero-padded texts.
int reference_compare(const SemanticVersion& a, const SemanticVersion& b) {
  const uint64_t an[] = {a.major, a.minor, a.patch}, bn[] = {b.major, b.minor, b.patch};
  for (int i = 0; i < 3; ++i) {
    if (an[i] != bn[i]) return an[i] < bn[i] ? -1 : 1;
  }
  if (a.pre.empty() || b.pre.empty())
    return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    std::string x = a.pre[i], y = b.pre[i];
    const bool nx = all_digits(x), ny = all_digits(y);
    if (nx != ny) return nx ? -1 : 1;
    if (nx) {
      const size_t w = std::max(x.size(), y.size());
      x.insert(0, w - x.size(), '0');
      y.insert(0, w - y.size(), '0');
    }
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 600) return 0;  // the regular expression recurses per character
  std::vector<SemanticVersion> versions;
  for (std::string_view line : fuzz::split(fuzz::as_text(data, size), '\n', 3)) {
    const std::string text(line);
    auto parsed = tessarine::manifest::parse_semver(text);
    std::smatch m;
    const bool grammatical = std::regex_match(text, m, grammar());
    const bool expected =
        grammatical && fits_u64(m[1].str()) && fits_u64(m[2].str()) && fits_u64(m[3].str());
    FUZZ_CHECK(parsed.ok() == expected);
    if (!parsed) {
      FUZZ_CHECK(!parsed.error().empty() && parsed.error().find('\n') == std::string::npos);
      continue;
    }
    FUZZ_CHECK(parsed->to_string() == text);
    versions.push_back(std::move(*parsed));
  }
  using tessarine::manifest::semver_compare;
  for (const auto& a : versions) {
    FUZZ_CHECK(semver_compare(a, a) == 0);
    for (const auto& b : versions) {
      const int ab = sign(semver_compare(a, b));
      FUZZ_CHECK(ab == -sign(semver_compare(b, a)));
      FUZZ_CHECK(ab == reference_compare(a, b));
      // Equal precedence means equal but for build metadata.
      SemanticVersion a2 = a, b2 = b;
      a2.build.clear();
      b2.build.clear();
      FUZZ_CHECK((ab == 0) == (a2 == b2));
      for (const auto& c : versions) {
        if (ab <= 0 && semver_compare(b, c) <= 0) FUZZ_CHECK(semver_compare(a, c) <= 0);
      }
    }
  }
  return 0;
}
