#include <string>

#include "common/utf8.h"
#include "platform/registry.h"

namespace tessarine::platform {

std::optional<std::string> reg_value_to_string(const RegRawValue& v) {
  if (v.type != RegType::String && v.type != RegType::ExpandString &&
      v.type != RegType::MultiString) {
    return std::nullopt;
  }
  // UTF-16LE code units; an odd last byte is not a unit and is dropped.
  std::u16string units;
  units.reserve(v.data.size() / 2);
  for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
    units.push_back(static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8)));
  }
  std::string text = string_from_utf16_lossy(units);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (v.type == RegType::MultiString) {
    for (char& c : text) {
      if (c == '\0') c = '\n';
    }
  }
  return text;
}

}  // namespace tessarine::platform
