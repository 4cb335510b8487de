#pragma once
#include <string>

// Starting the program anew: the executable at its start-up path, with the same arguments.
namespace tessarine::shell {

// Notes the executable's path and arguments; call once at start-up, before anything can
// replace the file (a replaced file leaves /proc/self/exe naming the old one).
void remember_start_command();
[[noreturn]] void restart_process();
// The executable's path as noted at start-up; empty when it could not be read.
const std::string& start_executable();

}  // namespace tessarine::shell
