// Restarting after the executable was replaced: `restart <new file>` notes its start command,
// renames <new file> over its own path, and restarts, which must run the new file with the
// same arguments.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "shell/restart.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "restart") != 0) return 2;
  tessarine::shell::remember_start_command();
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  std::filesystem::rename(argv[2], self);
  // /proc/self/exe now names the replaced file; the noted path is still the one to run and update.
  if (tessarine::shell::start_executable() != self.string()) return 3;
  tessarine::shell::restart_process();
}
