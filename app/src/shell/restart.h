#pragma once
#include <string>

// Starting the program anew: the executable at its start-up path, with the same arguments, as
// a new process; this one then ends, and with it everything it started.
namespace tessarine::shell {

// Notes the executable's path and arguments; call once at start-up, before anything can
// replace the file (a replaced file leaves /proc/self/exe naming the old one).
void remember_start_command();
// Update writes still going on get a moment to end, and their files are removed if they do
// not; then the new program starts and this process ends with code 0. A second call waits for
// the first to end the process.
[[noreturn]] void restart_process();
// The executable's path as noted at start-up; empty when it could not be read.
const std::string& start_executable();

}  // namespace tessarine::shell
