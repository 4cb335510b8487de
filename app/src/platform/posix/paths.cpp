#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/utf8.h"

namespace tessarine::platform {
namespace {

// The system call would stop at an inner NUL and look at a different, shorter path.
bool has_inner_nul(const Path& p) {
  return p.native().find('\0') != std::string::npos;
}

}  // namespace

Path os_string_from_str(std::string_view text) {
  return Path(std::string(text));
}

Path path_join(const Path& base, std::string_view component) {
  const std::string& b = base.native();
  // An empty base stays relative to the current directory.
  if (b.empty() || b.back() == '/') return Path(b + std::string(component));
  return Path(b + "/" + std::string(component));
}

std::string path_display_fmt(const Path& p) {
  return string_from_utf8_lossy(p.native());
}

bool fs_metadata(const Path& p) {
  struct stat st;
  return !has_inner_nul(p) && ::stat(p.c_str(), &st) == 0;
}

bool path_is_dir(const Path& p) {
  struct stat st;
  return !has_inner_nul(p) && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string io_error_display_fmt(const std::error_code& ec) {
  std::string text;
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    char buf[256];
    // The GNU form answers a pointer that may or may not be `buf`.
    text = ::strerror_r(ec.value(), buf, sizeof buf);
  } else {
    text = ec.message();
  }
  return text + " (os error " + std::to_string(ec.value()) + ")";
}

Result<std::vector<uint8_t>, std::error_code> fs_read(const Path& p) {
  if (has_inner_nul(p)) return Err{std::make_error_code(std::errc::invalid_argument)};
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err{std::error_code(errno, std::system_category())};
  // Read straight into the result: the size known up front, more if the file grew meanwhile.
  std::vector<uint8_t> data;
  struct stat st;
  size_t expected = 0;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) expected = static_cast<size_t>(st.st_size);
  data.resize(expected + 1);
  size_t used = 0;
  for (;;) {
    if (used == data.size()) data.resize(data.size() * 2);
    const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return Err{std::error_code(e, std::system_category())};
    }
    used += static_cast<size_t>(n);
  }
  data.resize(used);
  ::close(fd);
  return data;
}

}  // namespace tessarine::platform
