/*
 * Shows the folder dialog, starting in the current folder when that exists, and answers the chosen
 * folder in display form, or none when nothing is chosen.
 */
#include "lib/commands.h"
#include "platform/folder_dialog.h"
#include "platform/paths.h"

namespace tessarine::core {

std::optional<std::string> pick_folder_dialog(const std::optional<std::string>& current) {
  platform::FolderDialog dialog{"Select your World of Warcraft _retail_ folder", std::nullopt};
  if (current) {
    // Only an existing folder (links followed) becomes the start folder.
    const auto start = platform::os_string_from_str(*current);
    if (platform::path_is_dir(start)) dialog.directory = start;
  }
  const auto chosen = platform::folder_dialog_pick_folder(dialog);
  if (!chosen) return std::nullopt;
  return platform::path_display_fmt(*chosen);
}

}  // namespace tessarine::core
