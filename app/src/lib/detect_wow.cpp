#include <array>
#include <string>
#include <string_view>

#include "lib/commands.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace tessarine::core {
namespace {

using platform::RegRoot;

// The game's installation records, 32-bit view first, the machine before the user. Both keys of
// a root are opened together: in a Wine prefix that reads the root's file once.
struct RegistryRoot {
  RegRoot root;
  std::array<std::string_view, 2> keys;
};
constexpr std::string_view kWow32Key =
    "SOFTWARE\\WOW6432Node\\Blizzard Entertainment\\World of Warcraft";
constexpr std::string_view kWow64Key = "SOFTWARE\\Blizzard Entertainment\\World of Warcraft";
constexpr std::array<RegistryRoot, 2> kRegistrySources{{
    {RegRoot::LocalMachine, {kWow32Key, kWow64Key}},
    {RegRoot::CurrentUser, {kWow32Key, kWow64Key}},
}};

constexpr std::string_view kInstallPathValue = "InstallPath";

constexpr std::array<std::string_view, 6> CANDIDATE_RETAIL_FOLDERS{
    "C:\\Program Files (x86)\\World of Warcraft\\_retail_",
    "C:\\Program Files\\World of Warcraft\\_retail_",
    "D:\\World of Warcraft\\_retail_",
    "D:\\Games\\World of Warcraft\\_retail_",
    "D:\\Jocuri\\World of Warcraft\\_retail_",
    "E:\\World of Warcraft\\_retail_",
};

// Joins as the Windows paths of the registry do: one backslash between, unless the folder
// already ends with a separator.
std::string windows_join(std::string_view folder, std::string_view component) {
  std::string joined(folder);
  if (!joined.empty() && joined.back() != '\\' && joined.back() != '/') joined += '\\';
  joined += component;
  return joined;
}

// The folder stays a Windows path until it is answered: where the file system heeds letter case
// (a Wine prefix), each lookup finds the names as Windows would, whatever their case.
bool holds_wtf(std::string_view folder) {
  return platform::fs_metadata(platform::windows_path_to_local(windows_join(folder, "WTF")));
}

std::string answer(std::string_view folder) {
  return platform::path_display_fmt(platform::windows_path_to_local(folder));
}

}  // namespace

std::optional<std::string> detect_wow() {
  for (const auto& source : kRegistrySources) {
    const auto keys = platform::reg_open_keys(source.root, source.keys);
    for (const auto& key : keys) {
      if (!key) continue;
      const auto raw = key->reg_get_raw_value(kInstallPathValue);
      if (!raw) continue;
      const auto text = platform::reg_value_to_string(*raw);
      if (!text) continue;
      // The value names either the retail folder itself or the game's root folder.
      const std::string candidate = holds_wtf(*text) ? *text : windows_join(*text, "_retail_");
      if (holds_wtf(candidate)) return answer(candidate);
    }
  }
  for (const auto folder : CANDIDATE_RETAIL_FOLDERS) {
    if (holds_wtf(folder)) return answer(folder);
  }
  return std::nullopt;
}

}  // namespace tessarine::core
