// The registry value text rules: the first byte picks the type, the rest is the stored data.
#include "common/utf8.h"
#include "fuzz_support.h"
#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessarine::platform;
  if (size == 0) return 0;
  const auto type = static_cast<RegType>(data[0] % 13);
  RegRawValue value{type, std::vector<uint8_t>(data + 1, data + size)};
  const auto text = reg_value_to_string(value);
  const bool is_text =
      type == RegType::String || type == RegType::ExpandString || type == RegType::MultiString;
  FUZZ_CHECK(text.has_value() == is_text);
  if (!text) return 0;
  FUZZ_CHECK(tessarine::string_from_utf8_lossy(*text) == *text);
  FUZZ_CHECK(text->size() <= value.data.size() / 2 * 3);
  FUZZ_CHECK(text->empty() || text->back() != '\0');
  if (type == RegType::MultiString) FUZZ_CHECK(text->find('\0') == std::string::npos);
  return 0;
}
