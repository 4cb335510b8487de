/*
 * Finds the media type an asset is served with: the text after the key's last dot is compared with
 * each extension of a fixed table through ascii_iequal. A key without a match falls back to
 * application/octet-stream.
 */
#include "shell/mime.h"

#include <array>
#include <string>
#include <utility>

#include "common/ascii.h"

namespace tessarine::shell {

std::string_view mime_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain"},
  }};
  auto slash = key.rfind('/');
  auto dot = key.rfind('.');
  // A dot before the last slash belongs to a directory, so "lib.d/readme" has no extension, while
  // "a/b.png" gives image/png; a key ending in a dot gives an empty extension, which matches
  // nothing.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const auto ext = key.substr(dot + 1);
  for (const auto& [e, type] : kTypes) {
    if (ascii_iequal(e, ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace tessarine::shell
