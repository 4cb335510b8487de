/*
 * Decodes Base64 through libsodium; in the Optional form, trailing "=" and white space are cut
 * first so the no-padding variant accepts what remains.
 */
#include "common/base64.h"

#include <sodium.h>

namespace tessarine {

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text, Base64Padding padding) {
  int variant = sodium_base64_VARIANT_ORIGINAL;
  if (padding == Base64Padding::Optional) {
    while (!text.empty() && (text.back() == '=' || text.back() == '\n' || text.back() == '\r' ||
                             text.back() == ' ' || text.back() == '\t'))
      text.remove_suffix(1);
    variant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  }
  // Room for each whole group plus a partial one: 10 characters give 2*3+3 = 9 bytes for their 7,
  // and len then trims to what was written.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        variant) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace tessarine
