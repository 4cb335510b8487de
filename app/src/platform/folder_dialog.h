#pragma once
// The system's folder picker, shown from a blocking-pool thread, which waits for it.
#include <optional>
#include <string>

#include "platform/paths.h"

namespace tessarine::platform {

struct FolderDialog {
  std::string title;
  std::optional<Path> directory;  // folder_dialog_set_directory
};

// Shows the dialog (no owner window) and waits; the chosen folder, or none when cancelled or
// when the dialog fails.
std::optional<Path> folder_dialog_pick_folder(const FolderDialog& dialog);

}  // namespace tessarine::platform
