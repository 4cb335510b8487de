// The download's Content-Length header, against a reference reading with wide arithmetic.
#include <optional>

#include "fuzz_support.h"
#include "platform/http_client.h"

namespace {

// Accepts only printable ASCII or tab, then an optional '+' and at least one digit. A tab passes
// the first loop but fails the digit check, so " 5", "5\t" and a bare "+" all give none.
std::optional<uint64_t> reference(std::string_view v) {
  for (unsigned char c : v) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  }
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  // A 128-bit accumulator cannot wrap before the check below, so "18446744073709551616" is refused
  // rather than wrapping to 0.
  unsigned __int128 n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > UINT64_MAX) return std::nullopt;
  }
  return static_cast<uint64_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto got = tessarine::platform::parse_content_length(text);
  FUZZ_CHECK(got == reference(text));
  return 0;
}
