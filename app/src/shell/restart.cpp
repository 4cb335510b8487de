#include "shell/restart.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace tessarine::shell {
namespace {

struct StartCommand {
  std::string executable;
  std::vector<std::string> args;
};

StartCommand read_start_command() {
  StartCommand c;
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) c.executable.assign(buf, static_cast<size_t>(n));
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    c.args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (c.args.empty()) c.args.push_back(c.executable);
  return c;
}

const StartCommand& start_command() {
  static const StartCommand c = read_start_command();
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
  const auto& c = start_command();
  std::vector<char*> argv;
  for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  execv(c.executable.c_str(), argv.data());
  std::fprintf(stderr, "unable to restart %s: %s (os error %d)\n", c.executable.c_str(),
               std::strerror(errno), errno);
  std::_Exit(101);
}

}  // namespace tessarine::shell
