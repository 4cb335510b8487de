/*
 * Joins key/value pairs as key=value separated by '&', percent-encoding each side byte by byte.
 */
#include <string>
#include <utility>
#include <vector>

#include "platform/http_client.h"

namespace tessarine::platform {
namespace {

void append_encoded(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    // Only ASCII letters, digits and * - . _ pass through unchanged. Each byte of a multi-byte
    // character becomes its own escape, so "é" gives "%C3%A9".
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '*' || c == '-' || c == '.' || c == '_';
    if (keep) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      // A space becomes '+', so a literal '+' must be escaped as "%2B".
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
}

}  // namespace

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // No pairs give an empty string.
    if (!out.empty()) out += '&';
    append_encoded(out, key);
    out += '=';
    append_encoded(out, value);
  }
  return out;
}

}  // namespace tessarine::platform
