#pragma once
// Starting a program with its output captured.
#include <optional>
#include <string>
#include <vector>

namespace tessarine::platform {

struct CommandOutput {
  int status = -1;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Runs `program` with `args`, standard input empty, standard output and error captured and read
// to the end. None when it cannot be started or read.
std::optional<CommandOutput> command_output(const std::string& program,
                                            const std::vector<std::string>& args);

// What `tasklist /FI "IMAGENAME eq Wow.exe" /NH` prints here. On Linux the process list is read
// from /proc; on Windows the system's tasklist.exe runs.
std::optional<std::string> tasklist_image_filter(const std::string& image_name);

}  // namespace tessarine::platform
