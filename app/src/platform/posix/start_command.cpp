#include "platform/start_command.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <system_error>

extern char** environ;

namespace tessarine::platform {
namespace {

// The owners of posix_spawn's two records.
struct SpawnFiles {
  SpawnFiles() { posix_spawn_file_actions_init(&a); }
  ~SpawnFiles() { posix_spawn_file_actions_destroy(&a); }
  SpawnFiles(const SpawnFiles&) = delete;
  SpawnFiles& operator=(const SpawnFiles&) = delete;
  posix_spawn_file_actions_t a;
};
struct SpawnAttributes {
  SpawnAttributes() { posix_spawnattr_init(&a); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&a); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t a;
};

}  // namespace

Result<Path, SystemError> current_executable() {
  std::error_code ec;
  Path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Err(SystemError{ec});
  return executable;
}

StartCommand current_start_command() {
  StartCommand c;
  if (auto executable = current_executable()) c.executable = std::move(*executable);
  // The arguments, each ended by a NUL.
  if (auto all = fs_read("/proc/self/cmdline")) {
    std::string arg;
    for (const uint8_t b : *all) {
      if (b == 0) {
        c.args.push_back(std::move(arg));
        arg.clear();
      } else {
        arg += static_cast<char>(b);
      }
    }
    if (!arg.empty()) c.args.push_back(std::move(arg));
  }
  if (c.args.empty()) c.args.push_back(c.executable.string());
  return c;
}

Result<Unit, SystemError> start_detached(const Path& executable,
                                         const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(executable.c_str()));
  argv.push_back(nullptr);

  SpawnFiles files;
  // Descriptors that lack close-on-exec (a library's sockets, say) would keep their other ends,
  // such as the web processes of this instance, waiting for ever.
  posix_spawn_file_actions_addclosefrom_np(&files.a, 3);
  SpawnAttributes attributes;
  // The calling thread's blocked signals are no business of the new program.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes.a, &none);
  posix_spawnattr_setflags(&attributes.a, POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  const int code =
      ::posix_spawn(&pid, executable.c_str(), &files.a, &attributes.a, argv.data(), environ);
  if (code != 0) return Err(SystemError::of(code));
  return Unit{};
}

}  // namespace tessarine::platform
