// The game-folder commands that run on the window thread and hold it while they run:
// detect_wow with a Wine prefix present, validate_path, and wow_running with 500 and 2,000 extra
// processes. Targets: detect_wow <= 2 ms (a fresh prefix and a large one); wow_running <= 1.5 x
// the floor, a bare loop in the same run that reads every process's name once.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lib/commands.h"

namespace fs = std::filesystem;
extern char** environ;

namespace {

// Millisecond figures taken from one sorted set of timings.
struct Figures {
  double median_ms, p95_ms, max_ms;
};

// Runs f `rounds` times and sorts the timings. The median is element size/2 and p95 is element
// size*95/100: with 200 rounds these are indexes 100 and 190. rounds must be at least 1, since the
// indexing assumes a non-empty vector.
Figures measure(int rounds, const std::function<void()>& f) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back()};
}

// Only the median decides ok; p95 and max are printed for reading.
bool report(const char* what, const Figures& f, double target_ms) {
  const bool ok = f.median_ms <= target_ms;
  std::printf("%-44s median %8.3f ms  p95 %8.3f ms  max %8.3f ms  target <= %.0f ms  %s\n", what,
              f.median_ms, f.p95_ms, f.max_ms, target_ms, ok ? "ok" : "MISSED");
  return ok;
}

// A registry of `keys` keys in system.reg (a fresh Wine 8 prefix has some 9,000 in 1.7 MB), the
// game's key last, so the reader goes through the whole file.
void write_registry(const fs::path& prefix, int keys, bool with_game) {
  std::ofstream sys(prefix / "system.reg", std::ios::binary);
  sys << "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n";
  for (int i = 0; i < keys; ++i) {
    // Each key gets a distinct hex id. For example, i = 1 gives 0x10000000 + 7919 = 0x10001eef.
    // The trailing std::dec puts the stream back to decimal.
    sys << "[Software\\\\Classes\\\\CLSID\\\\{" << std::hex << (0x10000000 + i * 7919)
        << "-0000-0000-C000-000000000046}\\\\InProcServer32] 1700000000\n#time=1d9f0e0c0ffee\n"
        << "@=\"C:\\\\windows\\\\system32\\\\ole32.dll\"\n\"ThreadingModel\"=\"Both\"\n\n"
        << std::dec;
  }
  // Without the game key, the same registry serves the "nothing found" case.
  if (with_game) {
    sys << "[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\World of Warcraft] 1700000000\n"
        << "\"InstallPath\"=\"C:\\\\Program Files (x86)\\\\World of Warcraft\\\\_retail_\\\\\"\n"
        << "\"GamePath\"=\"C:\\\\Program Files (x86)\\\\World of "
           "Warcraft\\\\_retail_\\\\Wow.exe\"\n\n";
  }
  // user.reg always gets 1,500 keys, whatever `keys` is.
  std::ofstream user(prefix / "user.reg", std::ios::binary);
  user << "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n";
  for (int i = 0; i < 1500; ++i) {
    user << "[Software\\\\Wine\\\\Fonts\\\\Replacements\\\\" << i << "] 1700000000\n"
         << "\"Name\"=\"Font " << i << "\"\n\n";
  }
}

// Two measurements in alternate rounds, so that both see the same machine.
std::pair<Figures, Figures> measure_side_by_side(int rounds, const std::function<void()>& f,
                                                 const std::function<void()>& floor) {
  std::vector<double> a, b;
  const auto time = [](const std::function<void()>& g) {
    const auto t0 = std::chrono::steady_clock::now();
    g();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  // f and floor alternate within each round, so a slow spell on the machine falls on both.
  for (int i = 0; i < rounds; ++i) {
    a.push_back(time(f));
    b.push_back(time(floor));
  }
  // Sorts in place and picks the same indexes as measure.
  const auto figures = [](std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    return Figures{ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back()};
  };
  return {figures(a), figures(b)};
}

// The least a process check can do: every process's name read once.
size_t read_every_comm() {
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return 0;
  const int proc = dirfd(dir);
  size_t bytes = 0;
  char path[300], buf[64];
  while (const dirent* e = readdir(dir)) {
    // Only process directories under /proc start with a digit.
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::snprintf(path, sizeof path, "%s/comm", e->d_name);
    // Opens relative to the /proc directory's descriptor, so each path is only "<pid>/comm".
    const int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
    // A process may exit between readdir and openat; it is then skipped.
    if (fd < 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) bytes += static_cast<size_t>(n);
    close(fd);
  }
  closedir(dir);
  // The byte count gives the reads a result to return.
  return bytes;
}

bool report_against_floor(const std::string& what, int rounds) {
  const auto [check, floor] = measure_side_by_side(
      rounds, [] { (void)tessarine::core::wow_running(); }, [] { (void)read_every_comm(); });
  // The ratio of the two medians: for example, a 2.8 ms check against a 2.0 ms floor gives 1.4,
  // which is ok; 3.2 ms gives 1.6, which is missed.
  const double ratio = check.median_ms / floor.median_ms;
  const bool ok = ratio <= 1.5;
  std::printf("%-44s median %8.3f ms  p95 %8.3f ms  max %8.3f ms\n", what.c_str(), check.median_ms,
              check.p95_ms, check.max_ms);
  std::printf("%-44s median %8.3f ms  p95 %8.3f ms  max %8.3f ms\n",
              "  floor: every comm read once", floor.median_ms, floor.p95_ms, floor.max_ms);
  std::printf("%-44s %.2f x the floor  target <= 1.5 x  %s\n", "", ratio, ok ? "ok" : "MISSED");
  return ok;
}

}  // namespace

int main() {
  // mkdtemp fills in the XXXXXX in place, so tmpl then holds the directory's path.
  char tmpl[] = "/tmp/game-folder-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const fs::path root = tmpl;
  const fs::path prefix = root / "prefix";
  fs::create_directories(prefix / "dosdevices");
  fs::create_directories(prefix / "drive_c/Program Files (x86)/World of Warcraft/_retail_/WTF");
  // As in a Wine prefix, c: is a relative link to drive_c.
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices/c:");
  // Points WINEPREFIX at the temporary prefix for the commands run in this process.
  setenv("WINEPREFIX", prefix.c_str(), 1);
  bool ok = true;

  const fs::path retail = prefix / "drive_c/Program Files (x86)/World of Warcraft/_retail_/WTF";
  for (const int keys : {9000, 30000}) {
    const std::string size = keys == 9000 ? "fresh prefix" : "large prefix";
    // Created again on each pass, because the previous pass removed Program Files (x86).
    fs::create_directories(retail);
    write_registry(prefix, keys, true);
    std::printf("%s: system.reg %ju bytes\n", size.c_str(),
                static_cast<uintmax_t>(fs::file_size(prefix / "system.reg")));
    // Only prints; a missed find does not clear ok.
    if (!tessarine::core::detect_wow()) std::printf("detect_wow found nothing!\n");
    const bool a = report(("detect_wow, " + size + ", found in the registry").c_str(),
                          measure(200, [] { (void)tessarine::core::detect_wow(); }), 2);
    // The registry names `_retail_`, the disk holds `_Retail_`: found by listing its folder.
    fs::rename(retail.parent_path(), retail.parent_path().parent_path() / "_Retail_");
    if (!tessarine::core::detect_wow()) std::printf("detect_wow found nothing!\n");
    const bool c = report(("detect_wow, " + size + ", found in another case").c_str(),
                          measure(200, [] { (void)tessarine::core::detect_wow(); }), 2);
    // With the key gone and the folders removed, this third case has nothing to find.
    write_registry(prefix, keys, false);
    fs::remove_all(prefix / "drive_c/Program Files (x86)");
    const bool b = report(("detect_wow, " + size + ", nothing found").c_str(),
                          measure(200, [] { (void)tessarine::core::detect_wow(); }), 2);
    // All three cases must meet the 2 ms median at both registry sizes.
    ok &= a && b && c;
  }

  const std::string game = (prefix / "drive_c").string();
  // validate_path on drive_c, over 2,000 rounds against a 1 ms target.
  ok &= report("validate_path", measure(2000, [&] { (void)tessarine::core::validate_path(game); }),
               1);

  // Extra processes, each under a name of its own so that none is Wow.exe.
  std::vector<pid_t> children;
  // The children run a copy of sleep under the file name idle.
  fs::copy_file("/bin/sleep", root / "idle");
  const auto spawn_idle = [&](size_t total) {
    // Tops up to `total`: the call for 2,000 adds 1,500 to the 500 already running. A failed spawn
    // stops the top-up, and the printed count shows how many were started.
    while (children.size() < total) {
      std::string argv0 = "idle-" + std::to_string(children.size()), secs = "300";
      char* argv[] = {argv0.data(), secs.data(), nullptr};
      pid_t pid;
      if (posix_spawn(&pid, (root / "idle").c_str(), nullptr, nullptr, argv, environ) != 0) break;
      children.push_back(pid);
    }
    // 300 ms lets the new children get started before the timing begins.
    usleep(300000);
    std::printf("extra processes running: %zu\n", children.size());
  };
  for (const size_t count : {500, 2000}) {
    spawn_idle(count);
    ok &= report_against_floor("wow_running, " + std::to_string(count) + " (none running)", 100);
  }
  // A sleep copy under the name Wow.exe, run by its full path, is the case the check must see.
  fs::copy_file("/bin/sleep", root / "Wow.exe");
  {
    std::string argv0 = (root / "Wow.exe").string(), secs = "300";
    char* argv[] = {argv0.data(), secs.data(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, argv0.c_str(), nullptr, nullptr, argv, environ) == 0)
      children.push_back(pid);
  }
  usleep(100000);
  // Only prints; the ratio below still decides ok.
  if (!tessarine::core::wow_running()) std::printf("wow_running did not see Wow.exe!\n");
  ok &= report_against_floor("wow_running, 2000 (Wow.exe running)", 100);

  // Every child would otherwise sleep 300 s. SIGKILL ends them and waitpid reaps each one before
  // the folder is removed.
  for (pid_t pid : children) kill(pid, SIGKILL);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  fs::remove_all(root);
  // Exits with 1 if any target was missed.
  return ok ? 0 : 1;
}
