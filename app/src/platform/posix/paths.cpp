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

Result<std::vector<uint8_t>, SystemError> fs_read(const Path& p) {
  if (has_inner_nul(p)) return Err(SystemError::of(EINVAL));
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(SystemError::last());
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
      return Err(SystemError::of(e));
    }
    used += static_cast<size_t>(n);
  }
  data.resize(used);
  ::close(fd);
  return data;
}

}  // namespace tessarine::platform
