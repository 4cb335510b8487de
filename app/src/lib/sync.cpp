// sync: fetches the talent data, checks it, stamps the version and replaces the addon's Data.lua.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string_view>
#include <system_error>

#include "lib/commands.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace tessarine::core {

// The same work with another time limit on the client; tests use it to avoid a minute's wait.
Result<SyncResult> sync_talent_data(const std::string& wow_path, const std::string& source,
                                    std::chrono::milliseconds limit);

namespace {

namespace fs = std::filesystem;
using platform::Path;

constexpr std::string_view kMarker = "OrvaneKeltorTalentsDB";
constexpr size_t kMarkerWindow = 512;
constexpr std::string_view kVersionLine =
    "\nOrvaneKeltorTalentsDB.tessarineVersion = \"" TESSARINE_VERSION "\"\n";
constexpr auto kSourceLimit = std::chrono::seconds(60);

constexpr char kNoWtf[] = "WoW path invalid (no WTF folder).";
constexpr char kNoAddon[] =
    "Orvane Keltor Talents addon not found in Interface/AddOns. Install the addon first.";
constexpr char kNotTalentData[] =
    "That didn't look like Orvane Keltor talent data (the server may be updating). Nothing was "
    "written \xE2\x80\x94 try again in a minute.";

Result<std::vector<uint8_t>> fetch_over_http(const std::string& source,
                                             std::chrono::milliseconds limit) {
  auto client = platform::HttpClient::build({.timeout = limit});
  if (!client) return err(client.error().display());
  auto response = (*client)->get({.url = source});
  if (!response) return err(response.error().display());
  int status = (*response)->status();
  // An error answer's body is not read: dropping the answer ends the transfer.
  if (status < 200 || status > 299) return err("HTTP " + platform::http_status_display_fmt(status));
  auto body = (*response)->bytes();
  if (!body) return err(body.error().display());
  return std::move(*body);
}

Result<std::vector<uint8_t>> fetch(const std::string& source, std::chrono::milliseconds limit) {
  if (source.starts_with("http://") || source.starts_with("https://"))
    return fetch_over_http(source, limit);
  auto data = platform::fs_read(platform::os_string_from_str(source));
  if (!data) return err("read " + source + ": " + platform::io_error_display_fmt(data.error()));
  return std::move(*data);
}

bool holds_marker(const std::vector<uint8_t>& data) {
  size_t window = std::min(data.size(), kMarkerWindow);
  std::string_view head(reinterpret_cast<const char*>(data.data()), window);
  return head.find(kMarker) != std::string_view::npos;
}

std::error_code last_error() {
  return {errno, std::system_category()};
}

bool write_all(int fd, const uint8_t* p, size_t n, std::error_code& ec) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, std::min(n, size_t{1} << 20));
    if (w < 0) {
      if (errno == EINTR) continue;
      ec = last_error();
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool write_content(int fd, const std::vector<uint8_t>& data, std::error_code& ec) {
  return write_all(fd, data.data(), data.size(), ec) &&
         write_all(fd, reinterpret_cast<const uint8_t*>(kVersionLine.data()), kVersionLine.size(),
                   ec);
}

// Creates a file of our own beside `target`; the kernel applies the umask as for any new file.
int create_temp_beside(const Path& target, Path& temp, std::error_code& ec) {
  static std::atomic<uint64_t> counter = 0;
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The name is built whole: a cut would drop the random part and repeat one name.
    char tail[32];
    std::snprintf(tail, sizeof tail, ".%08x%04x.tmp", rd(),
                  static_cast<unsigned>(counter++ & 0xFFFF));
    temp = target.parent_path() / ("." + target.filename().string() + tail);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  ec = last_error();
  return -1;
}

// Writes in place when no file of our own may be made beside it: the previous content is then
// not protected, but the data still arrives.
std::optional<std::error_code> write_in_place(const Path& target,
                                              const std::vector<uint8_t>& data) {
  int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code ec;
  bool ok = write_content(fd, data, ec);
  if (::close(fd) != 0 && ok) return last_error();
  if (!ok) return ec;
  return std::nullopt;
}

// Replaces `file` whole: the new content goes to a file of its own in the same folder, which is
// then renamed over the old one. A failed write leaves the previous file as it was, and
// overlapping syncs each rename a complete file of their own.
std::optional<std::error_code> replace_file(const Path& file, const std::vector<uint8_t>& data) {
  Path target = file;
  std::error_code ec;
  // A link keeps pointing where it did: the file it names is the one replaced.
  if (fs::is_symlink(file, ec)) {
    Path resolved = fs::canonical(file, ec);
    if (!ec) target = resolved;
  }
  struct stat old {};
  bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists) {
    // A file we may not write stays as it is, although the folder would allow the rename.
    int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) return last_error();
    ::close(probe);
  }

  Path temp;
  int fd = create_temp_beside(target, temp, ec);
  if (fd < 0) {
    if (exists && (ec.value() == EACCES || ec.value() == EPERM))
      return write_in_place(target, data);
    return ec;
  }
  // Taking the space first lets a full disk fail before anything is written, and spares the
  // file system from allocating the blocks piece by piece.
  if (::fallocate(fd, 0, 0, static_cast<off_t>(data.size() + kVersionLine.size())) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    ec = last_error();
    ::close(fd);
    ::unlink(temp.c_str());
    return ec;
  }
  bool ok = write_content(fd, data, ec);
  if (ok && exists) ::fchmod(fd, old.st_mode & 07777);
  if (ok && ::fsync(fd) != 0) {
    ec = last_error();
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    ec = last_error();
    ok = false;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ec = last_error();
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return ec;
  }
  // Makes the rename itself durable; the content is already in place for every reader.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

}  // namespace

std::string write_sync_result_json(const SyncResult& r) {
  nlohmann::ordered_json j;
  j["accounts"] = r.accounts;
  j["bytes"] = r.bytes;
  j["paths"] = r.paths;
  return j.dump();
}

Result<SyncResult> sync_talent_data(const std::string& wow_path, const std::string& source,
                                    std::chrono::milliseconds limit) {
  Path wow = platform::os_string_from_str(wow_path);
  // The same test as validate_path's: WTF as the game sees it.
  if (!platform::fs_metadata(platform::windows_path_join(wow, "WTF"))) return err(kNoWtf);
  Path addon = platform::path_join(
      platform::path_join(platform::path_join(wow, "Interface"), "AddOns"), "OrvaneKeltorTalents");
  if (!platform::fs_metadata(addon)) return err(kNoAddon);

  auto data = fetch(source, limit);
  if (!data) return err(std::move(data.error()));
  if (!holds_marker(*data)) return err(kNotTalentData);

  Path file = platform::path_join(addon, "Data.lua");
  if (auto failure = replace_file(file, *data))
    return err(platform::io_error_display_fmt(*failure));

  SyncResult result;
  result.accounts = 1;
  result.bytes = data->size() + kVersionLine.size();
  result.paths.push_back(platform::path_display_fmt(file));
  return result;
}

Result<SyncResult> sync_talent_data(const std::string& wow_path, const std::string& source) {
  return sync_talent_data(wow_path, source, kSourceLimit);
}

}  // namespace tessarine::core
