// The minisign public key and signature readers and the check. The first byte picks the form:
//   0: package, key file text and signature file text, NUL between them (Base64-encoded here);
//   1: the same, with the two files already as Base64 texts;
//   2: a flag byte, a trusted comment, NUL, then the package. The package is signed here with a
//      fixed key; the check must accept that signature and refuse it once the package, the
//      comment or the key id differs.
#include <sodium.h>

#include <array>

#include "common/utf8.h"
#include "fuzz_support.h"
#include "shell/updater/minisign.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string base64(const Bytes& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}
std::string base64(std::string_view text) {
  return base64(Bytes(text.begin(), text.end()));
}

struct Key {
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> pk;
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> sk;
  std::array<uint8_t, 8> id = {0x69, 0xe8, 0xe0, 0x77, 0xf4, 0x0e, 0x10, 0x55};
};

const Key& fixed_key() {
  static const Key key = [] {
    Key k;
    std::array<uint8_t, crypto_sign_SEEDBYTES> seed{};
    seed[0] = 7;
    crypto_sign_seed_keypair(k.pk.data(), k.sk.data(), seed.data());
    return k;
  }();
  return key;
}

Bytes record(std::string_view algorithm, const std::array<uint8_t, 8>& id, const uint8_t* body,
             size_t len) {
  Bytes out(algorithm.begin(), algorithm.end());
  out.insert(out.end(), id.begin(), id.end());
  out.insert(out.end(), body, body + len);
  return out;
}

std::string key_file(const Key& k) {
  return "untrusted comment: minisign public key\n" +
         base64(record("Ed", k.id, k.pk.data(), k.pk.size())) + "\n";
}

std::string signature_file(const Key& k, std::span<const uint8_t> data, bool prehashed,
                           const std::string& comment) {
  std::array<uint8_t, crypto_sign_BYTES> sig;
  if (prehashed) {
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest;
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), k.sk.data());
  } else {
    crypto_sign_detached(sig.data(), nullptr, data.data(), data.size(), k.sk.data());
  }
  Bytes global_message(sig.begin(), sig.end());
  global_message.insert(global_message.end(), comment.begin(), comment.end());
  std::array<uint8_t, crypto_sign_BYTES> global;
  crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(),
                       k.sk.data());
  return "untrusted comment: signature from minisign secret key\n" +
         base64(record(prehashed ? "ED" : "Ed", k.id, sig.data(), sig.size())) + "\n" +
         "trusted comment: " + comment + "\n" + base64(Bytes(global.begin(), global.end())) + "\n";
}

std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

void signed_here(std::string_view rest) {
  using tessarine::shell::verify_minisign;
  if (rest.empty()) return;
  const uint8_t flags = static_cast<uint8_t>(rest[0]);
  const auto parts = fuzz::split(rest.substr(1), '\0', 2);
  // A comment is one line of UTF-8 text; a carriage return before the line end is not kept.
  std::string comment;
  for (char c : parts[0]) {
    if (c != '\n') comment += c;
  }
  while (!comment.empty() && comment.back() == '\r') comment.pop_back();
  comment = tessarine::string_from_utf8_lossy(comment);
  std::string package(parts.size() > 1 ? parts[1] : std::string_view());
  const bool prehashed = flags & 1;
  const Key& key = fixed_key();
  const std::string pub = base64(key_file(key));
  const std::string sig = base64(signature_file(key, bytes_of(package), prehashed, comment));
  FUZZ_CHECK(verify_minisign(bytes_of(package), pub, sig).ok());

  std::string changed = package;
  if (changed.empty()) {
    changed = "x";
  } else {
    changed[(flags >> 1) % changed.size()] ^= static_cast<char>(1 << (flags >> 5));
  }
  auto other_package = verify_minisign(bytes_of(changed), pub, sig);
  FUZZ_CHECK(!other_package && other_package.error().display() ==
                                   "The update's signature does not match the downloaded package.");

  // The comment's global signature still over the old comment.
  std::string file = signature_file(key, bytes_of(package), prehashed, comment);
  const size_t at = file.find("\ntrusted comment: ") + 18;
  file.insert(at, "!");
  auto other_comment = verify_minisign(bytes_of(package), pub, base64(file));
  FUZZ_CHECK(!other_comment);

  Key other_id = key;
  other_id.id[flags % 8] ^= 0x80;
  auto other_key = verify_minisign(bytes_of(package), base64(key_file(other_id)), sig);
  FUZZ_CHECK(!other_key &&
             other_key.error().display().find("was made with key") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tessarine::shell::verify_minisign;
  if (size == 0) return 0;
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const auto p = fuzz::split(rest, '\0', 3);
      if (p.size() < 3) return 0;
      auto r = verify_minisign(bytes_of(p[0]), base64(p[1]), base64(p[2]));
      if (!r) FUZZ_CHECK(!r.error().display().empty());
      break;
    }
    case 1: {
      const auto p = fuzz::split(rest, '\0', 3);
      if (p.size() < 3) return 0;
      auto r = verify_minisign(bytes_of(p[0]), p[1], p[2]);
      if (!r) FUZZ_CHECK(!r.error().display().empty());
      break;
    }
    default:
      signed_here(rest);
  }
  return 0;
}
