/*
 * Reads a Content-Length header value into a 64-bit count, and gives none for anything that is not
 * a plain decimal number.
 */
#include <limits>

#include "platform/http_client.h"

namespace tessarine::platform {

std::optional<uint64_t> parse_content_length(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    // Control and non-ASCII bytes reject the whole value; a tab passes this check but then fails
    // the digit check below.
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  }
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t n = 0;
  constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // This check runs before the multiply, so "18446744073709551616" gives none rather than
    // wrapping.
    if (n > (max - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::optional<uint64_t> HttpResponse::content_length() const {
  auto value = header("Content-Length");
  if (!value) return std::nullopt;
  return parse_content_length(*value);
}

}  // namespace tessarine::platform
