#include "shell/updater/update_files.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "platform/whole_file.h"

namespace tessarine::shell {
namespace {

namespace fs = std::filesystem;

// The writes going on, by executable; one entry per write.
struct Writes {
  std::mutex m;
  std::condition_variable ended;
  std::multiset<fs::path> executables;
  bool restarting = false;
};

Writes& writes() {
  static Writes w;
  return w;
}

constexpr char kTag[] = "update";

// Those of writes going on too. Only plain files: a link of that name is nothing this program
// wrote.
void remove_update_files(const fs::path& executable) {
  const std::string name = executable.filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(executable.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!platform::is_whole_file_temporary(it->path().filename().string(), name, kTag)) continue;
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != fs::file_type::regular) continue;
    std::error_code remove_ec;
    fs::remove(it->path(), remove_ec);
  }
}

}  // namespace

Result<UpdateWrite, UpdaterError> UpdateWrite::begin(const fs::path& executable) {
  auto& w = writes();
  std::lock_guard lock(w.m);
  if (w.restarting)
    return Err(UpdaterError("The application is restarting to finish another update."));
  w.executables.insert(executable);
  return UpdateWrite(executable);
}

UpdateWrite::UpdateWrite(UpdateWrite&& other) noexcept
    : executable_(std::exchange(other.executable_, fs::path())) {}

UpdateWrite::~UpdateWrite() {
  if (executable_.empty()) return;
  auto& w = writes();
  {
    std::lock_guard lock(w.m);
    w.executables.erase(w.executables.find(executable_));
  }
  w.ended.notify_all();
}

void remove_stale_update_files(const fs::path& executable) {
  auto& w = writes();
  // Held while the folder is read, so that no write begins its file meanwhile.
  std::lock_guard lock(w.m);
  if (w.executables.count(executable) == 0)
    platform::remove_stale_whole_file_temporaries(executable, {.tag = kTag});
}

void abandon_update_writes(std::chrono::milliseconds grace) {
  auto& w = writes();
  std::unique_lock lock(w.m);
  w.restarting = true;
  // A write that has begun but not made its file yet would make it after the removal.
  w.ended.wait_for(lock, grace, [&] { return w.executables.empty(); });
  for (auto it = w.executables.begin(); it != w.executables.end();
       it = w.executables.upper_bound(*it))
    remove_update_files(*it);
  // A sync's file too: the process ends before that write can.
  platform::remove_unfinished_whole_file_temporaries();
}

}  // namespace tessarine::shell
