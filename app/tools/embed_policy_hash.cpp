/*
 * Normalises line ends, hashes with libsodium's SHA-256 and wraps the Base64 digest as a policy
 * hash source.
 */
#include "embed_policy_hash.h"

#include <sodium.h>

#include <stdexcept>

namespace tessarine::tools {

std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR right before an LF is dropped: "a\r\nb" becomes "a\nb", while "a\rb" stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

std::string policy_hash_text(std::string_view script) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  const std::string text = normalize_line_ends(script);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // The length counts the terminating null, so std::string(b64) stops after the 44 characters.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

}  // namespace tessarine::tools
