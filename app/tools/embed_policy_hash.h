#pragma once
// The content-security-policy source of a script: "'sha256-" + Base64 of the digest + "'".
#include <string>
#include <string_view>

namespace tessarine::tools {

// Every CR LF pair is read as a single LF before hashing, so a file with Windows line ends
// hashes the same as the text a browser sees.
std::string normalize_line_ends(std::string_view text);

// 53 characters: the quotes, "sha256-" and 44 characters of standard Base64.
std::string policy_hash_text(std::string_view script);

}  // namespace tessarine::tools
