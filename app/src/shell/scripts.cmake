# The page-side scripts, compiled in as text. A plain target without GTK: the manifest carries
# the texts, the shell injects them.
set(bridge_js ${CMAKE_CURRENT_LIST_DIR}/js/bridge.js)
set(updater_js ${CMAKE_CURRENT_LIST_DIR}/js/updater.js)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${bridge_js} ${updater_js})
file(READ ${bridge_js} TESSARINE_BRIDGE_JS)
file(READ ${updater_js} TESSARINE_UPDATER_JS)
set(bridge_scripts_cpp ${CMAKE_CURRENT_BINARY_DIR}/bridge_scripts.cpp)
file(CONFIGURE OUTPUT ${bridge_scripts_cpp} @ONLY CONTENT [=[
// Generated from app/src/shell/js/ at configure time.
#include "manifest/bridge_scripts.h"

namespace tessarine::manifest {
namespace {
constexpr std::string_view kShell = R"TSRJS(@TESSARINE_BRIDGE_JS@)TSRJS";
constexpr std::string_view kUpdater = R"TSRJS(@TESSARINE_UPDATER_JS@)TSRJS";
}  // namespace
std::string_view shell_bridge_script() { return kShell; }
std::string_view updater_bridge_script() { return kUpdater; }
}  // namespace tessarine::manifest
]=])
add_library(tessarine_bridge_scripts STATIC ${bridge_scripts_cpp})
target_include_directories(tessarine_bridge_scripts PUBLIC ${PROJECT_SOURCE_DIR}/app/src)
# The shell's own version, answered by its shell-version command.
add_compile_definitions(TESSARINE_SHELL_VERSION="${PROJECT_VERSION}")
