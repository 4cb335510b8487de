#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessarine {

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD (the WHATWG decoder's
// replacement rule: maximal subparts). A byte-order mark is kept.
std::string string_from_utf8_lossy(std::string_view bytes);
inline std::string string_from_utf8_lossy(std::span<const uint8_t> bytes) {
  return string_from_utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// UTF-16 code units as UTF-8, unpaired surrogates replaced by U+FFFD.
std::string string_from_utf16_lossy(std::u16string_view units);

}  // namespace tessarine
