#include "lib/commands.h"

namespace tessarine::core {

std::optional<std::string> detect_wow() {
  return std::nullopt;
}

}  // namespace tessarine::core
