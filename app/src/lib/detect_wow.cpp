#include <array>
#include <string_view>

#include "lib/commands.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace tessarine::core {
namespace {

using platform::Path;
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

bool holds_wtf(const Path& folder) {
  return platform::fs_metadata(platform::path_join(folder, "WTF"));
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
    const Path path = platform::windows_path_to_local(*text);
    const Path candidate = holds_wtf(path) ? path : platform::path_join(path, "_retail_");
    if (holds_wtf(candidate)) return platform::path_display_fmt(candidate);
  }
  for (const auto folder : CANDIDATE_RETAIL_FOLDERS) {
    const Path path = platform::windows_path_to_local(folder);
    if (holds_wtf(path)) return platform::path_display_fmt(path);
  }
  return std::nullopt;
}

}  // namespace tessarine::core
