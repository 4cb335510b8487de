// A Windows path text, as the registry holds it, looked up in a small Wine prefix of its own.
// Whatever the text, a path answered below the prefix's drive links holds no `.` or `..` name:
// a registry value cannot step out of the folder a drive link names.

#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "fuzz_wine_prefix.h"
#include "platform/registry.h"

namespace {

std::filesystem::path prefix;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prefix = fuzz::make_wine_prefix("wine-path-fuzz");
  std::filesystem::create_directories(prefix / "dosdevices");
  std::filesystem::create_directories(prefix / "drive_c/Games/World of Warcraft/_Retail_/WTF");
  std::filesystem::create_directories(prefix / "drive_c/Jeux/\xC3\x89lan");
  std::filesystem::create_directory_symlink("../drive_c", prefix / "dosdevices/c:");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  // A path of this machine is taken as written, whatever it holds.
  if (text.starts_with(prefix.native())) return 0;
  const std::string local = tessarine::platform::windows_path_to_local(text);
  const std::string devices = (prefix / "dosdevices").string() + "/";
  if (local.compare(0, devices.size(), devices) != 0) return 0;
  for (const std::string_view name :
       fuzz::split(std::string_view(local).substr(devices.size()), '/', local.size() + 1)) {
    FUZZ_CHECK(name != "." && name != "..");
  }
  return 0;
}
