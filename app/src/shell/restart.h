#pragma once
// Starting the program anew: the executable at its start-up path, with the same arguments.
namespace tessarine::shell {

// Notes the executable's path and arguments; call once at start-up, before anything can
// replace the file (a replaced file leaves /proc/self/exe naming the old one).
void remember_start_command();
[[noreturn]] void restart_process();

}  // namespace tessarine::shell
