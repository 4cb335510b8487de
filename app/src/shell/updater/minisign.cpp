/*
 * Checks a downloaded package against a minisign signature using libsodium. verify_minisign first
 * unwraps the Base64 public-key file and .minisig file into PublicKey and Signature records, then
 * requires their key ids to match. It then checks the Ed25519 signature over the data, or over the
 * data's BLAKE2b digest when the signature is prehashed. Last, it checks the global signature over
 * the signature bytes followed by the trusted comment. Each step stops at the first thing wrong
 * and returns an UpdaterError that names it.
 */
#include "shell/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/utf8.h"

namespace tessarine::shell {
namespace {

// Only the prefix of the untrusted comment is checked; the trusted comment's text is kept, because
// the global signature covers it.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The key id comes right after the two algorithm bytes, so a key record is 2 + 8 + 32 bytes and a
// signature record is 2 + 8 + 64 bytes.
constexpr size_t kKeyIdBytes = 8;

// The file's lines without their line ends.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Dropping the '\r' lets a CRLF file parse the same way as an LF file, both for the prefix
    // checks and for the Base64 lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    // The loop stops once start reaches the size, so a final newline adds no empty line: "a\n"
    // gives {"a"}, while "a\n\nb" gives {"a", "", "b"}.
    start = end + 1;
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// How minisign names a key: its id read little-endian, in 16 hexadecimal digits.
std::string key_id_text(const uint8_t* id) {
  uint64_t v = 0;
  // Reads from the last byte down, so id[0] ends up in the lowest bits: bytes 01 00 00 00 00 00 00
  // 00 give "0000000000000001".
  for (size_t i = kKeyIdBytes; i-- > 0;) v = (v << 8) | id[i];
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016" PRIX64, v);
  return buf;
}

// Decodes the outer Base64 and requires the result to be UTF-8 text.
Result<std::string, UpdaterError> decode_file(std::string_view base64, const std::string& what) {
  auto bytes = base64_decode(base64, Base64Padding::Optional);
  if (!bytes) return Err(UpdaterError(what + " is not valid Base64."));
  std::string text(bytes->begin(), bytes->end());
  // The lossy conversion replaces bad sequences, so the text equals itself only when it was valid
  // UTF-8.
  if (string_from_utf8_lossy(text) != text)
    return Err(UpdaterError(what + " does not decode to UTF-8 text."));
  return text;
}

struct PublicKey {
  std::array<uint8_t, kKeyIdBytes> key_id;
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> key;
};

Result<PublicKey, UpdaterError> read_public_key(std::string_view base64) {
  const std::string what = "The updater's public key";
  auto text = decode_file(base64, what);
  if (!text) return Err(std::move(text).error());
  const auto lines = split_lines(*text);
  // Lines after the key line are ignored.
  if (lines.size() < 2 || !starts_with(lines[0], kUntrustedPrefix))
    return Err(UpdaterError(what + " is not a minisign public key: it needs an untrusted comment "
                                   "line and a key line."));
  auto record = base64_decode(lines[1], Base64Padding::Optional);
  if (!record || record->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES)
    return Err(UpdaterError(what + " is not a minisign public key: the key line is not a "
                                   "Base64 key record."));
  // The first two bytes name the algorithm; a key record must carry "Ed".
  if ((*record)[0] != 'E' || (*record)[1] != 'd')
    return Err(UpdaterError(what + " is not an Ed25519 minisign key."));
  PublicKey pk;
  std::copy_n(record->begin() + 2, kKeyIdBytes, pk.key_id.begin());
  std::copy_n(record->begin() + 2 + kKeyIdBytes, pk.key.size(), pk.key.begin());
  return pk;
}

struct Signature {
  bool prehashed = false;
  std::array<uint8_t, kKeyIdBytes> key_id;
  std::array<uint8_t, crypto_sign_BYTES> signature;
  std::string trusted_comment;
  std::array<uint8_t, crypto_sign_BYTES> global_signature;
};

Result<Signature, UpdaterError> read_signature(std::string_view base64) {
  const std::string what = "The update's signature";
  auto text = decode_file(base64, what);
  if (!text) return Err(std::move(text).error());
  const auto lines = split_lines(*text);
  if (lines.size() < 4 || !starts_with(lines[0], kUntrustedPrefix) ||
      !starts_with(lines[2], kTrustedPrefix))
    return Err(UpdaterError(what + " is not a minisign signature: it needs an untrusted comment, "
                                   "a signature line, a trusted comment and a global signature."));
  auto record = base64_decode(lines[1], Base64Padding::Optional);
  if (!record || record->size() != 2 + kKeyIdBytes + crypto_sign_BYTES)
    return Err(UpdaterError(what + " is not a minisign signature: the signature line is not a "
                                   "Base64 signature record."));
  Signature sig;
  // "Ed" means the data itself was signed, and "ED" means its BLAKE2b-512 digest was signed;
  // verify_minisign chooses the signed message from this flag.
  if ((*record)[0] == 'E' && (*record)[1] == 'd') {
    sig.prehashed = false;
  } else if ((*record)[0] == 'E' && (*record)[1] == 'D') {
    sig.prehashed = true;
  } else {
    return Err(UpdaterError(what + " uses a signature algorithm other than Ed25519."));
  }
  std::copy_n(record->begin() + 2, kKeyIdBytes, sig.key_id.begin());
  std::copy_n(record->begin() + 2 + kKeyIdBytes, sig.signature.size(), sig.signature.begin());
  // The text after the prefix, kept byte for byte, because it is exactly what the global signature
  // covers.
  sig.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  auto global = base64_decode(lines[3], Base64Padding::Optional);
  if (!global || global->size() != crypto_sign_BYTES)
    return Err(UpdaterError(what + " is not a minisign signature: the global signature line is "
                                   "not a Base64 signature."));
  // The size was just checked against the array's length, so the copy fills the array exactly.
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

}  // namespace

Result<Unit, UpdaterError> verify_minisign(std::span<const uint8_t> data,
                                           std::string_view pubkey_base64,
                                           std::string_view signature_base64) {
  // A negative result means libsodium could not initialise; a repeated call on later checks is
  // accepted by the library.
  if (sodium_init() < 0) return Err(UpdaterError("The signature checker could not start."));
  auto pk = read_public_key(pubkey_base64);
  if (!pk) return Err(std::move(pk).error());
  auto sig = read_signature(signature_base64);
  if (!sig) return Err(std::move(sig).error());

  // Compared before any cryptographic check, so a package signed with another key gets a message
  // naming both ids instead of a plain mismatch.
  if (sig->key_id != pk->key_id)
    return Err(UpdaterError("The update's signature was made with key " +
                            key_id_text(sig->key_id.data()) + ", not with the updater's key " +
                            key_id_text(pk->key_id.data()) + "."));

  int rc = 0;
  if (sig->prehashed) {
    // 64 bytes, an unkeyed BLAKE2b-512 digest, because a prehashed signature covers this digest
    // and not the package bytes.
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest;
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(),
                                     pk->key.data());
  } else {
    rc = crypto_sign_verify_detached(sig->signature.data(), data.data(), data.size(),
                                     pk->key.data());
  }
  if (rc != 0)
    return Err(UpdaterError("The update's signature does not match the downloaded package."));

  // The message is the 64 signature bytes followed by the trusted comment, so an edited comment
  // fails here even when the data check passed.
  std::vector<uint8_t> global_message(sig->signature.begin(), sig->signature.end());
  global_message.insert(global_message.end(), sig->trusted_comment.begin(),
                        sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global_message.data(),
                                  global_message.size(), pk->key.data()) != 0)
    return Err(
        UpdaterError("The update's signature has a trusted comment that its global "
                     "signature does not cover."));
  return Unit{};
}

}  // namespace tessarine::shell
