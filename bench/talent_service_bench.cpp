// latest.lua of the sample data at 64 concurrent keep-alive clients (wrk), from the talent
// service and from nginx serving the same bytes as a static file, in alternating rounds; then
// the service again with 64 slow and 256 idle connections open beside the load.
//   talent_service_bench [rounds] [seconds]
// Everything listens on 127.0.0.1 only; nginx runs from a temporary prefix and is stopped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "raw_socket.h"
#include "service_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kLoops = 4;  // the service's event loops on this machine; nginx gets as many workers

// Returns the command's whole standard output, or an empty string if popen fails. The exit status
// is not looked at.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Binds to port 0 on the loopback, so the kernel picks a port. The socket is then closed so nginx
// can bind that port.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

struct Figures {
  double rps = 0;
  double p99_ms = 0;
  std::string errors;
};

// atof reads the leading number and the suffix picks the scale. "us" is tested before "s" because
// it also ends in s: "850.00us" gives 0.85 and "1.20s" gives 1200.
double to_ms(const std::string& v) {
  double x = std::atof(v.c_str());
  if (v.ends_with("us")) return x / 1000;
  if (v.ends_with("ms")) return x;
  if (v.ends_with("s")) return x * 1000;
  return x;
}

Figures wrk(int port, int seconds) {
  std::string out =
      run("wrk -t4 -c64 -d" + std::to_string(seconds) +
          "s --latency http://127.0.0.1:" + std::to_string(port) + "/api/talents/latest.lua 2>&1");
  Figures f;
  size_t at = out.find("Requests/sec:");
  // 13 is the length of "Requests/sec:"; atof skips the spaces after it.
  if (at != std::string::npos) f.rps = std::atof(out.c_str() + at + 13);
  // The " 99%" row exists only because of --latency; the 4 skips that label.
  at = out.find(" 99%");
  if (at != std::string::npos) {
    size_t s = out.find_first_not_of(' ', at + 4);
    f.p99_ms = to_ms(out.substr(s, out.find('\n', s) - s));
  }
  // wrk prints this line only when it had socket errors, so errors stays empty otherwise.
  at = out.find("Socket errors:");
  if (at != std::string::npos) f.errors = out.substr(at, out.find('\n', at) - at);
  if (f.rps == 0) std::fprintf(stderr, "wrk said:\n%s\n", out.c_str());
  return f;
}

// Empty gives 0. An even count takes the upper middle: 4 values give index 2.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// nginx from its own prefix, serving `root` on a loopback port.
class Nginx {
 public:
  bool start(const fs::path& prefix, const fs::path& root, int port) {
    prefix_ = prefix;
    fs::create_directories(prefix / "logs");
    fs::create_directories(prefix / "tmp");
    std::ofstream conf(prefix / "nginx.conf");
    // Every path nginx writes to lies under the prefix, and its worker count matches the service's
    // event loops.
    conf << "worker_processes " << kLoops << ";\n"
         << "pid " << (prefix / "nginx.pid").string() << ";\n"
         << "error_log " << (prefix / "logs" / "error.log").string() << ";\n"
         << "events { worker_connections 1024; }\n"
         << "http {\n  access_log off;\n  sendfile on;\n  default_type text/plain;\n"
         << "  charset utf-8;\n"
         << "  client_body_temp_path " << (prefix / "tmp").string() << ";\n"
         << "  proxy_temp_path " << (prefix / "tmp").string() << ";\n"
         << "  fastcgi_temp_path " << (prefix / "tmp").string() << ";\n"
         << "  uwsgi_temp_path " << (prefix / "tmp").string() << ";\n"
         << "  scgi_temp_path " << (prefix / "tmp").string() << ";\n"
         << "  server { listen 127.0.0.1:" << port << "; root " << root.string() << "; }\n}\n";
    conf.close();
    pid_ = ::fork();
    if (pid_ == 0) {
      std::string p = prefix.string(), c = (prefix / "nginx.conf").string();
      ::execlp("nginx", "nginx", "-p", p.c_str(), "-c", c.c_str(), "-g", "daemon off;", nullptr);
      _exit(127);
    }
    // Polls for up to 100 × 50 ms = 5 s until a connection succeeds.
    for (int i = 0; i < 100; ++i) {
      int fd = talent_service::testing::connect_loopback(port);
      if (fd >= 0) {
        ::close(fd);
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  ~Nginx() {
    // pid_ stays 0 if start was never called.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);  // the master stops its workers
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  fs::path prefix_;
  pid_t pid_ = 0;
};

// 64 connections that send a byte of a request head every second, and 256 that send nothing;
// one the service has closed is opened again, so the count stays.
class Pests {
 public:
  explicit Pests(int port) : port_(port) {
    slow_.resize(64, -1);
    idle_.resize(256, -1);
    thread_ = std::thread([this] {
      const std::string head = "GET /api/talents/status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
      // Each round sends the next byte of head, wrapping at its end. head has no closing blank
      // line, so a request is never completed.
      for (size_t i = 0; !stop_; ++i) {
        for (auto* set : {&slow_, &idle_})
          for (int& fd : *set) {
            char c;
            // recv returning 0 means the service closed the socket. With no data, recv fails with
            // MSG_DONTWAIT and the socket is kept.
            if (fd >= 0 && ::recv(fd, &c, 1, MSG_DONTWAIT) == 0) {
              ::close(fd);
              fd = -1;
            }
            // A failed connect leaves -1, and the connect is tried again next round.
            if (fd < 0) fd = talent_service::testing::connect_loopback(port_);
          }
        for (int fd : slow_)
          if (fd >= 0) ::send(fd, &head[i % head.size()], 1, MSG_NOSIGNAL);
        // The one-second wait is slept in 100 ms steps, so stop_ is noticed quickly.
        for (int t = 0; t < 10 && !stop_; ++t) std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~Pests() {
    // The thread is joined before the descriptors are closed, because it rewrites the vectors.
    stop_ = true;
    thread_.join();
    for (auto* set : {&slow_, &idle_})
      for (int fd : *set)
        if (fd >= 0) ::close(fd);
  }

 private:
  int port_;
  std::vector<int> slow_, idle_;
  // Atomic because the destructor writes it while the thread reads it.
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
  // Sends to closed sockets then return an error rather than end the process.
  signal(SIGPIPE, SIG_IGN);
  // Passes only if both commands exist, so that the output is exactly "ok\n".
  if (run("command -v wrk >/dev/null && command -v nginx >/dev/null && echo ok") != "ok\n") {
    std::fprintf(stderr, "needs wrk and nginx (nginx-light)\n");
    return 1;
  }
  talent_service::testing::ServiceProcess service;
  // Port 0 lets the service choose; service.port is read afterwards.
  if (!service.start({"--port", "0", "--host", "127.0.0.1"})) {
    std::fprintf(stderr, "the service did not start: %s\n", service.log.c_str());
    return 1;
  }
  fs::path dir = fs::temp_directory_path() / ("talent-bench-" + std::to_string(::getpid()));
  fs::path root = dir / "www";
  fs::create_directories(root / "api" / "talents");
  // Taken from the service itself, so nginx serves the same bytes.
  std::string doc =
      run("curl -sf http://127.0.0.1:" + std::to_string(service.port) + "/api/talents/latest.lua");
  std::ofstream(root / "api" / "talents" / "latest.lua", std::ios::binary) << doc;
  // nginx's workers may run as another user.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  int nginx_port = free_port();
  int code = 0;
  {
    // Scoped so nginx is stopped at the closing brace, before the slow-connection phase.
    Nginx nginx;
    if (!nginx.start(dir / "nginx", root, nginx_port)) {
      std::fprintf(stderr, "nginx did not start\n");
      code = 1;
    } else {
      std::printf(
          "latest.lua: %zu bytes; wrk -t4 -c64, %d s rounds; service and nginx with %d "
          "event loops / workers\n",
          doc.size(), seconds, kLoops);
      std::vector<double> s_rps, s_p99, n_rps, n_p99;
      for (int r = 0; r < rounds; ++r) {
        // Each round runs the service first, then nginx.
        Figures s = wrk(service.port, seconds), n = wrk(nginx_port, seconds);
        std::printf(
            "round %d: service %.0f req/s p99 %.2f ms %s | nginx %.0f req/s p99 %.2f ms %s\n",
            r + 1, s.rps, s.p99_ms, s.errors.c_str(), n.rps, n.p99_ms, n.errors.c_str());
        s_rps.push_back(s.rps), s_p99.push_back(s.p99_ms);
        n_rps.push_back(n.rps), n_p99.push_back(n.p99_ms);
      }
      // Each column's median is taken on its own, so the four may come from different rounds.
      double sr = median(s_rps), sp = median(s_p99), nr = median(n_rps), np = median(n_p99);
      std::printf("median: service %.0f req/s p99 %.2f ms | nginx %.0f req/s p99 %.2f ms\n", sr, sp,
                  nr, np);
      std::printf(
          "service / nginx: %.2f x the requests per second (target >= 1.0), "
          "%.2f x the p99 (target <= 1.5)\n",
          nr > 0 ? sr / nr : 0, np > 0 ? sp / np : 0);
    }
  }
  // Runs only when the nginx phase ran.
  if (code == 0) {
    Pests pests(service.port);
    // 1.5 s lets Pests open its connections and send its first bytes before the load starts.
    std::this_thread::sleep_for(1500ms);
    Figures s = wrk(service.port, seconds);
    std::printf("service with 64 slow + 256 idle connections open: %.0f req/s p99 %.2f ms %s\n",
                s.rps, s.p99_ms, s.errors.c_str());
  }
  service.stop();
  fs::remove_all(dir);
  // code reports only whether nginx started; the targets are printed, not enforced.
  return code;
}
