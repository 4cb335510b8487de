#include "lib/commands.h"

namespace tessarine::core {

std::optional<std::string> pick_folder_dialog(const std::optional<std::string>&) {
  return std::nullopt;
}

}  // namespace tessarine::core
