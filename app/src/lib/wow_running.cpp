#include "common/utf8.h"
#include "lib/commands.h"
#include "platform/process.h"

namespace tessarine::core {

// The process tool's filter ignores case; this test on its output does not.
bool wow_running() {
  const auto output = platform::tasklist_image_filter("Wow.exe");
  if (!output) return false;
  return string_from_utf8_lossy(*output).find("Wow.exe") != std::string::npos;
}

}  // namespace tessarine::core
