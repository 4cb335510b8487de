// sync of a 64 MiB and a 400 MiB latest.lua from the local talent service, against `curl -s -o`
// of the same address followed by a copy into place. Both run as child processes, alternately,
// so each round pays the same start-up costs; wall time and peak memory come from wait4().
// The sync streams the body into place, so its peak memory does not grow with the body.
// Each size runs twice: with the addon folder writable (a rename into place), and with only
// Data.lua writable (the body waits in the cache folder, then is copied into the file, the old
// bytes kept aside until then); as root the sync then runs as the user nobody.
//   sync_bench [rounds]
// With one argument pair `--once <wowPath> <source>` it is the child that runs one sync.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "lib/commands.h"
#include "service_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
  double seconds = 0;
  long max_rss_kib = 0;
  int status = -1;
};

constexpr uid_t kNobody = 65534;

// `as_nobody`: the child runs as the user nobody with `home` as its home (root only).
Run run_child(const std::vector<std::string>& args, bool as_nobody = false,
              const std::string& home = {}) {
  // Every run starts with nothing waiting to be written back, so one run's writes do not slow
  // the next one down.
  ::sync();
  Run r;
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (as_nobody) {
      if (::getuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) _exit(126);
      ::setenv("HOME", home.c_str(), 1);
      ::unsetenv("XDG_CACHE_HOME");
    }
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.max_rss_kib = ru.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Figures {
  double size_mib = 0, ours_s = 0, theirs_s = 0, ours_rss_mib = 0, curl_rss_mib = 0;
  bool failed = false;
};

// `in_place`: the addon folder takes no new file, Data.lua itself is writable.
Figures measure(int builds, int rounds, bool in_place) {
  Figures f;
  fs::path dir = fs::temp_directory_path() / ("tessarine-sync-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path data = dir / "source";
  std::string make = std::string("python3 '") + SAMPLE_DATA_SCRIPT + "' --out '" + data.string() +
                     "' --bosses 8 --regions 4 --builds " + std::to_string(builds);
  if (std::system(make.c_str()) != 0) {
    std::cerr << "sync_bench: cannot make the source\n";
    fs::remove_all(dir);
    f.failed = true;
    return f;
  }
  talent_service::testing::ServiceProcess service;
  if (!service.start({"--port", "0", "--data", data.string()})) {
    std::cerr << "sync_bench: the talent service did not start: " << service.log << "\n";
    fs::remove_all(dir);
    f.failed = true;
    return f;
  }
  std::string url = service.base() + "latest.lua";

  fs::path wow = dir / "wow";
  fs::path addon = wow / "Interface" / "AddOns" / "OrvaneKeltorTalents";
  fs::create_directories(wow / "WTF");
  fs::create_directories(addon);
  fs::path home = dir / "home";
  fs::create_directories(home);
  fs::path downloaded = dir / "curl.lua";
  fs::path copied = dir / "copied" / "Data.lua";
  fs::create_directories(copied.parent_path());

  if (in_place) {
    // The old file as a user's would be: the size of the new one.
    fs::path data_file = addon / "Data.lua";
    if (run_child({"curl", "-s", "-o", data_file.string(), url}).status != 0) f.failed = true;
    if (::getuid() == 0) {
      if (::chown(data_file.c_str(), kNobody, kNobody) != 0 ||
          ::chown(home.c_str(), kNobody, kNobody) != 0)
        f.failed = true;
    } else {
      fs::permissions(addon, fs::perms::owner_read | fs::perms::owner_exec);
    }
  }
  std::vector<double> ours, theirs;
  long ours_rss = 0, curl_rss = 0;

  for (int i = 0; i < rounds * 2 + 2; ++i) {
    bool warmup = i < 2;
    if (i % 2 == 0) {
      Run r = run_child({"/proc/self/exe", "--once", wow.string(), url}, in_place, home.string());
      if (r.status != 0) f.failed = true;
      if (!warmup) ours.push_back(r.seconds);
      ours_rss = std::max(ours_rss, r.max_rss_kib);
    } else {
      Run a = run_child({"curl", "-s", "-o", downloaded.string(), url});
      Run b = run_child({"cp", downloaded.string(), copied.string()});
      if (a.status != 0 || b.status != 0) f.failed = true;
      if (!warmup) theirs.push_back(a.seconds + b.seconds);
      curl_rss = std::max({curl_rss, a.max_rss_kib, b.max_rss_kib});
    }
  }
  service.stop();

  f.size_mib = static_cast<double>(fs::file_size(downloaded)) / (1024 * 1024);
  f.ours_s = median(ours);
  f.theirs_s = median(theirs);
  f.ours_rss_mib = static_cast<double>(ours_rss) / 1024;
  f.curl_rss_mib = static_cast<double>(curl_rss) / 1024;
  // The cache folder holds nothing afterwards.
  for (const auto& e : fs::recursive_directory_iterator(home))
    if (e.is_regular_file()) {
      std::cerr << "sync_bench: left behind: " << e.path() << "\n";
      f.failed = true;
    }
  fs::permissions(addon, fs::perms::owner_all);
  fs::remove_all(dir);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--once") {
    auto r = tessarine::core::sync_talent_data(argv[2], argv[3]);
    if (!r) {
      std::cerr << r.error() << "\n";
      return 1;
    }
    return 0;
  }
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // 40 specialisations x 8 bosses x 4 regions x the builds: about 64 MiB and 400 MiB of Lua.
  bool ok = true, failed = false;
  for (int builds : {360, 2250})
    for (bool in_place : {false, true}) {
      Figures f = measure(builds, rounds, in_place);
      if (f.failed) {
        failed = true;
        continue;
      }
      double ratio = f.ours_s / f.theirs_s;
      double rss_limit = 2.0 * f.curl_rss_mib;
      std::printf("data: %.1f MiB, %s, %d rounds\n", f.size_mib,
                  in_place ? "addon folder not writable (copied into Data.lua)"
                           : "addon folder writable (renamed into place)",
                  rounds);
      std::printf("  sync:          median %.3f s, peak memory %.1f MiB\n", f.ours_s,
                  f.ours_rss_mib);
      std::printf("  curl + copy:   median %.3f s, peak memory %.1f MiB\n", f.theirs_s,
                  f.curl_rss_mib);
      std::printf("  time ratio:    %.3f (target <= 1.00)  %s\n", ratio,
                  ratio <= 1.00 ? "ok" : "MISSED");
      std::printf("  memory:        %.1f MiB of %.1f MiB allowed (2 x curl's)  %s\n",
                  f.ours_rss_mib, rss_limit, f.ours_rss_mib <= rss_limit ? "ok" : "MISSED");
      std::fflush(stdout);
      ok = ok && ratio <= 1.00 && f.ours_rss_mib <= rss_limit;
    }
  if (failed) {
    std::cerr << "sync_bench: a transfer failed\n";
    return 2;
  }
  return ok ? 0 : 1;
}
