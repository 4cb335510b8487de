// Restarting after the executable was replaced: `restart <new file>` notes its start command,
// renames <new file> over its own path, and restarts, which must run the new file with the
// same arguments. `restart-busy <new file>` does the same while a child of its own is running
// and an update write of its own is stuck half-way, as a web process and a second install
// would be: neither may outlive it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "shell/restart.h"
#include "shell/updater/update_files.h"

namespace {

// Runs until the other end of its pipe closes, as a web process ends with its connection.
void start_child() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) std::_Exit(4);
  const pid_t child = ::fork();
  if (child < 0) std::_Exit(4);
  if (child == 0) {
    ::close(ends[1]);
    char c;
    while (::read(ends[0], &c, 1) > 0) {
    }
    std::_Exit(0);
  }
  ::close(ends[0]);
  std::printf("child %d\n", static_cast<int>(child));
  std::fflush(stdout);
}

// An update write that has made its file and then stalls, as on a disk that stopped answering.
void start_stuck_write(const std::filesystem::path& executable) {
  static std::promise<void> file_made;
  std::thread([executable] {
    auto write = tessarine::shell::UpdateWrite::begin(executable);
    if (!write) std::_Exit(5);
    std::string temp =
        (executable.parent_path() / ("." + executable.filename().string() + ".update-XXXXXX"))
            .string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    const char elf[] = {0x7f, 'E', 'L', 'F'};
    if (fd < 0 || ::write(fd, elf, sizeof elf) != sizeof elf) std::_Exit(5);
    file_made.set_value();
    for (;;) ::pause();
  }).detach();
  file_made.get_future().wait();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const bool busy = std::strcmp(argv[1], "restart-busy") == 0;
  if (!busy && std::strcmp(argv[1], "restart") != 0) return 2;
  tessarine::shell::remember_start_command();
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  std::filesystem::rename(argv[2], self);
  // /proc/self/exe now names the replaced file; the noted path is still the one to run and update.
  if (tessarine::shell::start_executable() != self.string()) return 3;
  if (busy) {
    start_child();
    start_stuck_write(self);
  }
  tessarine::shell::restart_process();
}
