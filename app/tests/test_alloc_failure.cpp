// Out of memory: the process stops at once with the size and alignment asked for.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace {

struct alignas(256) Wide {
  char bytes[256];
};

// Sizes no machine can give, but small enough that nothing reports them as a length error.
constexpr std::size_t kHuge = std::size_t{1} << 60;

// Kept where the compiler must assume it is read, so that no allocation is left out.
void* volatile kept;

TEST(AllocationFailure, EndsTheProcessNamingSizeAndAlignment) {
  const struct {
    const char* what;
    void (*allocate)();
    const char* report;
  } cases[] = {
      {"plain", [] { kept = ::operator new(kHuge); },
       "memory allocation of 1152921504606846976 bytes failed \\(alignment 16\\)"},
      {"array", [] { kept = new char[kHuge]; },
       "memory allocation of 1152921504606846976 bytes failed \\(alignment 16\\)"},
      {"over-aligned", [] { kept = new Wide[kHuge / 256]; },
       "memory allocation of 1152921504606846976 bytes failed \\(alignment 256\\)"},
      {"a growing text",
       [] {
         std::string text;
         text.reserve(kHuge);
         kept = text.data();  // used, so that clang does not leave the allocation out
       },
       "memory allocation of 1152921504606846977 bytes failed \\(alignment 16\\)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(c.allocate(), ::testing::KilledBySignal(SIGABRT), c.report);
  }
}

TEST(AllocationFailure, OrdinaryAllocationsWorkAndNonThrowingFormsAnswerNull) {
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) texts.emplace_back(1000 + i, 'x');
  EXPECT_EQ(texts.back().size(), 1999u);
  auto* wide = new Wide[3];
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % 256, 0u);
  delete[] wide;
  EXPECT_EQ(::operator new(kHuge, std::nothrow), nullptr);
  EXPECT_EQ(::operator new (kHuge, std::align_val_t{256}, std::nothrow), nullptr);
}

}  // namespace
