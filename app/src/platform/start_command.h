#pragma once
// The command line this program was started with, and starting a program as a process of its
// own (the restart after an update).
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/paths.h"

namespace tessarine::platform {

struct StartCommand {
  Path executable;                // the running executable's path; empty when unknown
  std::vector<std::string> args;  // the command line, the program's name first (UTF-8)
};

// Read now, from the system's record of this process.
StartCommand current_start_command();
// The running executable's path, read now.
Result<Path, SystemError> current_executable();

// Starts `executable` with `args` (the program's name first) and this process's environment,
// without waiting for it. No open file of this process passes to it but standard input, output
// and error. The system's error when it cannot be started.
Result<Unit, SystemError> start_detached(const Path& executable,
                                         const std::vector<std::string>& args);

}  // namespace tessarine::platform
