#pragma once
// Checks a package against a minisign signature (Ed25519, plain or BLAKE2b-512 prehashed).
#include <cstdint>
#include <span>
#include <string_view>

#include "common/result.h"
#include "shell/updater/error.h"

namespace tessarine::shell {

// `pubkey_base64`: Base64 of the public-key file's text; `signature_base64`: Base64 of the
// .minisig file's text. Success only when the key ids match, the signature covers `data` and
// the trusted comment's global signature holds.
Result<Unit, UpdaterError> verify_minisign(std::span<const uint8_t> data,
                                           std::string_view pubkey_base64,
                                           std::string_view signature_base64);

}  // namespace tessarine::shell
