// The Wine prefix's registry file. The first line names the key to open, the second the values
// to read ('|' between names), the rest is system.reg; the file lies in a prefix of its own.

#include <filesystem>
#include <fstream>

#include "common/utf8.h"
#include "fuzz_support.h"
#include "fuzz_wine_prefix.h"
#include "platform/registry.h"

namespace {

std::filesystem::path prefix;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prefix = fuzz::make_wine_prefix("wine-registry-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessarine::platform;
  const auto parts = fuzz::split(fuzz::as_text(data, size), '\n', 3);
  if (parts.size() < 3) return 0;
  std::ofstream(prefix / "system.reg", std::ios::binary | std::ios::trunc) << parts[2];
  auto key = reg_open_key(RegRoot::LocalMachine, parts[0]);
  if (!key) return 0;
  for (std::string_view name : fuzz::split(parts[1], '|', 16)) {
    auto raw = key->reg_get_raw_value(name);
    if (!raw) continue;
    if (auto text = reg_value_to_string(*raw)) {
      FUZZ_CHECK(tessarine::string_from_utf8_lossy(*text) == *text);
    }
  }
  return 0;
}
