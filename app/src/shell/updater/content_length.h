#pragma once
// The download's total size as the response's Content-Length header gives it.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessarine::shell {

// Printable ASCII or tabs only, an optional leading "+", then decimal digits that fit 64 bits.
// Anything else (empty, a lone sign, spaces, "-", "0x") gives none.
std::optional<uint64_t> parse_content_length(std::string_view value);

}  // namespace tessarine::shell
