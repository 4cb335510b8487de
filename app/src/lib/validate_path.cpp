#include "lib/commands.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace tessarine::core {

// The folder looks like the retail folder when it holds `WTF`, as the game sees it; nothing else
// is looked at.
bool validate_path(const std::string& path) {
  using namespace platform;
  return fs_metadata(windows_path_join(os_string_from_str(path), "WTF"));
}

}  // namespace tessarine::core
