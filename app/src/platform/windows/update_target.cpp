/*
 * Fixed Windows answers for the updater: the platform's name, the accepted package kinds, and
 * false for executable replacement.
 */
#include "platform/update_target.h"

namespace tessarine::platform {

const char* update_os_name() {
  return "windows";
}

std::vector<std::string> update_package_kinds() {
  return {"nsis", "msi"};
}

bool update_replaces_executable() {
  return false;
}

}  // namespace tessarine::platform
