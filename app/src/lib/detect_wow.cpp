#include <array>
#include <string>
#include <string_view>

#include "lib/commands.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace tessarine::core {
namespace {

using platform::RegRoot;

struct RegistrySource {
  RegRoot root;
  std::string_view key;
};

// The game's installation records, 32-bit view first, the machine before the user.
constexpr std::array<RegistrySource, 4> kRegistrySources{{
    {RegRoot::LocalMachine, "SOFTWARE\\WOW6432Node\\Blizzard Entertainment\\World of Warcraft"},
    {RegRoot::LocalMachine, "SOFTWARE\\Blizzard Entertainment\\World of Warcraft"},
    {RegRoot::CurrentUser, "SOFTWARE\\WOW6432Node\\Blizzard Entertainment\\World of Warcraft"},
    {RegRoot::CurrentUser, "SOFTWARE\\Blizzard Entertainment\\World of Warcraft"},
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
    const auto key = platform::reg_open_key(source.root, source.key);
    if (!key) continue;
    const auto raw = key->reg_get_raw_value(kInstallPathValue);
    if (!raw) continue;
    const auto text = platform::reg_value_to_string(*raw);
    if (!text) continue;
    // The value names either the retail folder itself or the game's root folder.
    const std::string candidate = holds_wtf(*text) ? *text : windows_join(*text, "_retail_");
    if (holds_wtf(candidate)) return answer(candidate);
  }
  for (const auto folder : CANDIDATE_RETAIL_FOLDERS) {
    if (holds_wtf(folder)) return answer(folder);
  }
  return std::nullopt;
}

}  // namespace tessarine::core
