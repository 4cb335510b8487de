/*
 * Gives fixed update answers for this platform: the name "linux", the one kind "elf", and true.
 */
#include "platform/update_target.h"

namespace tessarine::platform {

const char* update_os_name() {
  return "linux";
}

std::vector<std::string> update_package_kinds() {
  return {"elf"};
}

bool update_replaces_executable() {
  return true;
}

}  // namespace tessarine::platform
