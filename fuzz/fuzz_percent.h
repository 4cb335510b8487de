/*
 * Decodes percent escapes as a reference. A '%' followed by two hex digits of either case becomes
 * one byte. Any other byte is copied as is, including a lone '%' or one with too few digits left,
 * such as the "%4" at the end of a string. A '+' becomes a space only when plus_is_space is set.
 */
#pragma once
// A reference reading of percent escapes, written apart from the one under test.
#include <cstring>
#include <string>
#include <string_view>

namespace fuzz {

inline std::string reference_percent_decode(std::string_view in, bool plus_is_space) {
  static const char* digits = "0123456789abcdef0123456789ABCDEF";
  auto value = [](char c) -> int {
    // NUL is excluded because strchr would match the string's terminator. Taking the index mod 16
    // maps both 'a' (index 10) and 'A' (index 26) to 10.
    const char* at = c == '\0' ? nullptr : std::strchr(digits, c);
    return at == nullptr ? -1 : static_cast<int>(at - digits) % 16;
  };
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] == '%' && in.size() - i >= 3 && value(in[i + 1]) >= 0 && value(in[i + 2]) >= 0) {
      out += static_cast<char>(value(in[i + 1]) * 16 + value(in[i + 2]));
      i += 3;
    } else {
      out += plus_is_space && in[i] == '+' ? ' ' : in[i];
      i += 1;
    }
  }
  return out;
}

}  // namespace fuzz
