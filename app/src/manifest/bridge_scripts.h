#pragma once
// The two page-side scripts of the shell and of the updater (texts under app/src/shell/js/).
#include <string_view>

namespace tessarine::manifest {
std::string_view shell_bridge_script();
std::string_view updater_bridge_script();
}  // namespace tessarine::manifest
