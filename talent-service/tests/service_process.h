#pragma once
// Starts the real talent-service executable on a free port for one test and stops it after.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace talent_service::testing {

class ServiceProcess {
 public:
  // Answers false when the service did not come up; `log` then says why.
  bool start(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      std::vector<char*> argv;
      std::string exe = TALENT_SERVICE_EXE;
      argv.push_back(exe.data());
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(exe.c_str(), argv.data());
      _exit(127);
    }
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    char line[256] = {};
    bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    log = line;
    std::string prefix = "listening on 127.0.0.1:";
    if (!got || log.rfind(prefix, 0) != 0) return false;
    port = std::stoi(log.substr(prefix.size()));
    return true;
  }

  // Stops the service with SIGTERM and answers its exit status.
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }
  ~ServiceProcess() { stop(); }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/api/talents/"; }

  int port = 0;
  std::string log;

 private:
  pid_t pid_ = 0;
};

}  // namespace talent_service::testing
