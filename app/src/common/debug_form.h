#pragma once
#include <string>
#include <string_view>

namespace tessarine {

// An error's debug form: `Kind("text")`, the text quoted with its quotes and backslashes escaped.
inline std::string debug_form(std::string_view kind, std::string_view text) {
  std::string out(kind);
  out += "(\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += "\")";
  return out;
}

}  // namespace tessarine
