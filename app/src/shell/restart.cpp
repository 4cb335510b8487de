#include "shell/restart.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/start_command.h"
#include "shell/updater/update_files.h"

namespace tessarine::shell {
namespace {

// Long enough for a package in the middle of its write to reach the disk.
constexpr std::chrono::seconds kWriteGrace{5};

struct NotedCommand {
  platform::StartCommand command;
  std::string executable;
};

const NotedCommand& start_command() {
  static const NotedCommand c = [] {
    auto command = platform::current_start_command();
    std::string executable = command.executable.string();
    return NotedCommand{std::move(command), std::move(executable)};
  }();
  return c;
}

}  // namespace

void remember_start_command() {
  (void)start_command();
}

const std::string& start_executable() {
  return start_command().executable;
}

void restart_process() {
  static std::atomic<bool> restarting{false};
  // A second caller waits for the first to end the process.
  if (restarting.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  const auto& c = start_command();
  abandon_update_writes(kWriteGrace);
  std::fflush(nullptr);
  // A new process rather than an exec in place: the web processes of this instance are its
  // children, and an exec would leave them to the new program, which never waits for them.
  auto started = platform::start_detached(c.command.executable, c.command.args);
  if (!started) {
    std::fprintf(stderr, "unable to restart %s: %s\n", c.executable.c_str(),
                 started.error().display().c_str());
    std::_Exit(101);
  }
  std::_Exit(0);
}

}  // namespace tessarine::shell
