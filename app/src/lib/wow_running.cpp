#include "lib/commands.h"

namespace tessarine::core {

bool wow_running() {
  return false;
}

}  // namespace tessarine::core
