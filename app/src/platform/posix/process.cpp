/*
 * Runs a program and captures its output, and lists running processes by image name in a
 * tasklist-like text read from /proc. command_output spawns the program with stdin on /dev/null
 * and stdout and stderr on two pipes, reads both to their ends with poll so that neither pipe can
 * fill up and block the child, and then reaps it. tasklist_image_filter matches each process by
 * its comm name, or by its first argument when comm may have been cut short, and prints one
 * column-aligned line per match.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/ascii.h"

// Passed to posix_spawnp, so the child gets this process's environment.
extern char** environ;

namespace tessarine::platform {
namespace {

// Owns one descriptor and closes it on reset or destruction; -1 means none, so early returns close
// whatever is open.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Destroys the file actions on every return path of command_output.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&a_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&a_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &a_; }

 private:
  posix_spawn_file_actions_t a_;
};

// Reads both pipes to their ends; false on a read error.
bool drain(Fd& out, Fd& err, std::string& out_bytes, std::string& err_bytes) {
  char buf[65536];
  // Runs until both pipes have reached their end; a side is dropped from polling once its read
  // returns 0.
  while (out.get() >= 0 || err.get() >= 0) {
    pollfd fds[2];
    nfds_t n = 0;
    Fd* owners[2];
    std::string* sinks[2];
    // The comma expressions fill the parallel arrays, and n counts only the pipes still open.
    if (out.get() >= 0) fds[n] = {out.get(), POLLIN, 0}, owners[n] = &out, sinks[n++] = &out_bytes;
    if (err.get() >= 0) fds[n] = {err.get(), POLLIN, 0}, owners[n] = &err, sinks[n++] = &err_bytes;
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      // A hang-up without data also sets revents; read then returns 0, which closes that side.
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0) {
        owners[i]->reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        return false;
      }
    }
  }
  return true;
}

// The kernel keeps a process's name to 15 bytes; a shorter one is the whole name, and only a
// name cut short sends the check on to the first argument.
constexpr size_t kCommMax = 15;

// Only names that are all digits are processes, so entries like "self" are skipped; the empty name
// is rejected.
bool is_pid(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

// Reads up to `cap` bytes of a small /proc file; the length read, or -1.
ssize_t read_proc_file(int dir, const char* path, char* buf, size_t cap) {
  const int fd = ::openat(dir, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    // Interrupted reads are retried; a file longer than cap is cut off at cap bytes.
    n = ::read(fd, buf, cap);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n;
}

// The last component, split on both separators: a Wine-run game keeps its Windows path there.
std::string_view base_name(std::string_view s) {
  // E.g. "C:\\Games\\wow.exe" gives "wow.exe" and "/usr/bin/foo" gives "foo".
  const size_t cut = s.find_last_of("/\\");
  return cut == std::string_view::npos ? s : s.substr(cut + 1);
}

// Puts a comma before each digit that has a multiple of three digits after it, e.g. 1234567 gives
// "1,234,567".
std::string with_thousands(unsigned long long v) {
  std::string digits = std::to_string(v);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The number after "VmRSS:" in <pid>/status, read in kB; 0 when the file or the field is missing,
// which is the case for kernel threads.
unsigned long long resident_kib(int proc, const char* pid) {
  char path[300];
  std::snprintf(path, sizeof path, "%s/status", pid);
  char buf[4096];
  // One byte is kept back for the terminator that strstr needs.
  const ssize_t n = read_proc_file(proc, path, buf, sizeof buf - 1);
  if (n <= 0) return 0;
  buf[n] = '\0';
  const char* rss = std::strstr(buf, "VmRSS:");
  return rss != nullptr ? std::strtoull(rss + 6, nullptr, 10) : 0;
}

// One line in the tool's column layout: image, PID, session name, session number, memory.
std::string task_line(std::string_view image, const char* pid, unsigned long long kib) {
  char line[512];
  const std::string mem = with_thousands(kib) + " K";
  // The image is padded to 25 columns but never cut; session name and number are always "Console"
  // and 1, and snprintf cuts the line at 511 bytes.
  std::snprintf(line, sizeof line, "%-25.*s %8s %-16s %11d %12s\n", static_cast<int>(image.size()),
                image.data(), pid, "Console", 1, mem.c_str());
  return line;
}

}  // namespace

std::optional<CommandOutput> command_output(const std::string& program,
                                            const std::vector<std::string>& args) {
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the pipe ends out of the child; only the dup2 copies on descriptors 1 and 2
  // reach it, since dup2 clears the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::nullopt;
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  SpawnActions actions;
  if (posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
          0 ||
      posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), STDOUT_FILENO) != 0 ||
      posix_spawn_file_actions_adddup2(actions.get(), err_write.get(), STDERR_FILENO) != 0) {
    return std::nullopt;
  }
  std::vector<char*> argv;
  // posix_spawnp takes char*; the strings themselves are not changed. argv[0] is the program as
  // given.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid;
  // Without a slash in `program`, posix_spawnp searches PATH; if the spawn fails, the Fds close
  // all four pipe ends on return.
  if (posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ) != 0) {
    return std::nullopt;
  }
  // The parent's write ends must be closed, or the reads would never see end of file.
  out_write.reset();
  err_write.reset();

  CommandOutput result;
  const bool read_all = drain(out_read, err_read, result.stdout_bytes, result.stderr_bytes);
  out_read.reset();
  err_read.reset();
  int status = 0;
  pid_t waited;
  // The child is reaped even when reading failed, so no zombie is left, and only then is the
  // failure reported.
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (!read_all) return std::nullopt;
  // The exit code of a normal exit; -1 for a child killed by a signal or a failed waitpid.
  result.status = (waited == pid && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

std::optional<std::string> tasklist_image_filter(const std::string& image_name) {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return std::nullopt;
  const int proc = ::dirfd(dir);
  // The text begins with an empty line, and each match adds one line.
  std::string out = "\n";
  bool any = false;
  char path[300];
  char buf[4096];
  while (const dirent* e = ::readdir(dir)) {
    if (!is_pid(e->d_name)) continue;
    std::snprintf(path, sizeof path, "%s/comm", e->d_name);
    ssize_t n = read_proc_file(proc, path, buf, sizeof buf);
    // A process that ended between readdir and the read is skipped.
    if (n < 0) continue;  // ended meanwhile
    std::string_view comm(buf, static_cast<size_t>(n));
    if (!comm.empty() && comm.back() == '\n') comm.remove_suffix(1);
    std::string image;
    // Matching ignores case, e.g. comm "wow.exe" matches "WoW.exe", and the line shows the
    // process's own spelling.
    if (ascii_iequal(base_name(comm), image_name)) {
      image = base_name(comm);
    } else if (comm.size() < kCommMax) {
      continue;  // the whole name, and not the one looked for
    } else {
      std::snprintf(path, sizeof path, "%s/cmdline", e->d_name);
      n = read_proc_file(proc, path, buf, sizeof buf);
      if (n <= 0) continue;  // kernel threads have none
      std::string_view argv0(buf, static_cast<size_t>(n));
      // cmdline holds the arguments separated by NULs; only the first one, the program as it was
      // started, is compared.
      argv0 = argv0.substr(0, argv0.find('\0'));
      if (!ascii_iequal(base_name(argv0), image_name)) continue;
      image = base_name(argv0);
    }
    out += task_line(image, e->d_name, resident_kib(proc, e->d_name));
    any = true;
  }
  ::closedir(dir);
  // With no match the text is this notice instead of an empty list; nothing is returned only when
  // /proc cannot be opened.
  if (!any) return "INFO: No tasks are running which match the specified criteria.\n";
  return out;
}

}  // namespace tessarine::platform
