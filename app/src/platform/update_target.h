#pragma once
// What an update of this program is on this platform: the system's name in the update
// manifest's platform keys, the package kinds it installs, and whether a package is the new
// executable itself.
#include <string>
#include <vector>

namespace tessarine::platform {

// "linux", "windows"
const char* update_os_name();
// The key suffixes of the package kinds this platform installs, in the order they are tried.
std::vector<std::string> update_package_kinds();
// True where an update package is the new executable, put in place of the running one; false
// where an installer program does the install.
bool update_replaces_executable();

}  // namespace tessarine::platform
