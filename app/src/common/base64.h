#pragma once
// Decoding the standard Base64 alphabet (RFC 4648, "+" and "/"), on libsodium's decoder: a last
// character with stray low bits, a character outside the alphabet or inner white space is refused.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tessarine {

enum class Base64Padding {
  // "=" exactly up to a whole group of four, as an encoder writes it; nothing after it.
  Required,
  // Trailing "=" and white space (spaces, tabs, line ends) are let go, however many: the form
  // in which key and signature files are read, whose lines may end in either.
  Optional,
};

// The decoded bytes, or none when `text` is not Base64 of that form.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text, Base64Padding padding);

}  // namespace tessarine
