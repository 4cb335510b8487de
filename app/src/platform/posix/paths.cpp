/*
 * Paths on POSIX are byte strings taken as given, joined with '/', shown with invalid UTF-8
 * replaced, and queried or read through stat, open and read. Each call that reaches the system
 * first checks for a NUL inside the path, which would cut the system call's path short. fs_read is
 * fs_read_chunks collecting every chunk into one vector.
 */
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
  // stat follows symbolic links, so a dangling link counts as missing.
  return !has_inner_nul(p) && ::stat(p.c_str(), &st) == 0;
}

bool path_is_dir(const Path& p) {
  struct stat st;
  return !has_inner_nul(p) && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::vector<uint8_t>, SystemError> fs_read(const Path& p) {
  std::vector<uint8_t> data;
  // The reservation uses the size fstat gave; for a pipe or device it is 0 and the vector grows as
  // data comes in.
  auto read = fs_read_chunks(
      p, [&](std::optional<uint64_t> size) { data.reserve(size.value_or(0)); },
      [&](std::span<const uint8_t> chunk) {
        data.insert(data.end(), chunk.begin(), chunk.end());
        return true;
      });
  if (!read) return Err(std::move(read).error());
  return data;
}

Result<Unit, SystemError> fs_read_chunks(
    const Path& p, const std::function<void(std::optional<uint64_t>)>& on_size,
    const std::function<bool(std::span<const uint8_t>)>& on_chunk) {
  // The check comes before open, so a path with an inner NUL fails with EINVAL.
  if (has_inner_nul(p)) return Err(SystemError::of(EINVAL));
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(SystemError::last());
  struct stat st;
  std::optional<uint64_t> size;
  // Only a plain file's size goes to on_size; a failed fstat is treated the same as a file that is
  // not plain.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<uint64_t>(st.st_size);
  on_size(size);
  // One 256 KiB buffer is reused for every read, so a chunk's span is valid only during its
  // on_chunk call.
  std::vector<uint8_t> buffer(size_t{256} << 10);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which could change it.
      const int e = errno;
      ::close(fd);
      return Err(SystemError::of(e));
    }
    // on_chunk answering false ends the read early, and the result is still success.
    if (!on_chunk(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)))) break;
  }
  ::close(fd);
  return Unit{};
}

}  // namespace tessarine::platform
