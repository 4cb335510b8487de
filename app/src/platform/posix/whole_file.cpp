#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

namespace tessarine::platform {
namespace {

namespace fs = std::filesystem;
using Step = WholeFileError::Step;

constexpr uint64_t kWritebackStep = uint64_t{8} << 20;

WholeFileError failed(Step step, int code, Path temp = {}) {
  return {SystemError::of(code), step, std::move(temp)};
}

// Follows `path` through symbolic links to the file they name, whether or not it exists.
Result<Path, int> follow_links(Path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    Path next = fs::read_symlink(path, ec);
    if (ec) return Err(ec.value());
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return Err(ELOOP);
}

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, std::min(n, size_t{1} << 20));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// A file of our own beside `target`, named whole so that no cut can repeat a name.
int create_beside(const Path& target, const std::string& tag, mode_t mode, Path& temp) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "." + target.filename().string() + "." + tag + "-";
    for (int i = 0; i < 6; ++i) name += kLetters[pick(rd)];
    temp = target.parent_path() / name;
    // Close-on-exec: a child holding it open would make an exec of the result fail.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

Result<WholeFile, WholeFileError> WholeFile::create(const Path& target, WholeFileOptions options) {
  WholeFile file;
  auto followed = follow_links(target);
  if (!followed) return Err(failed(Step::Create, followed.error()));
  file.target_ = std::move(*followed);

  struct stat old {};
  if (::stat(file.target_.c_str(), &old) == 0) file.mode_ = old.st_mode & 0777;
  if (file.mode_ && options.as_in_place_write) {
    // A file we may not write stays as it is, although the folder would allow the rename.
    int probe = ::open(file.target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) return Err(failed(Step::Create, errno));
    ::close(probe);
  }

  // Only the owner may see the content until it is complete; a new file ends up as the umask
  // makes it.
  file.fd_ = create_beside(file.target_, options.tag, file.mode_ ? 0600 : 0666, file.temp_);
  if (file.fd_ < 0) {
    const int code = errno;
    if (file.mode_ && options.as_in_place_write && (code == EACCES || code == EPERM)) {
      // The previous content is then not protected, but the data still arrives.
      file.in_place_ = true;
      file.temp_.clear();
      return file;
    }
    return Err(failed(Step::Create, code));
  }
  if (options.size_hint) {
    // Taking the space first lets a full disk fail before anything is written, and spares the
    // file system from allocating the blocks piece by piece.
    if (::fallocate(file.fd_, 0, 0, static_cast<off_t>(*options.size_hint)) == 0) {
      file.reserved_ = true;
    } else if (errno != EOPNOTSUPP && errno != ENOSYS) {
      return Err(file.fail(Step::Write, errno));
    }
  }
  return file;
}

WholeFile::WholeFile(WholeFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      mode_(other.mode_),
      written_(other.written_),
      started_(other.started_),
      reserved_(other.reserved_),
      in_place_(std::exchange(other.in_place_, false)),
      held_(std::move(other.held_)) {}

WholeFile::~WholeFile() {
  abandon();
}

void WholeFile::abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temp_.c_str());
    fd_ = -1;
  }
  in_place_ = false;
  held_.clear();
}

WholeFileError WholeFile::fail(Step step, int code) {
  WholeFileError error = failed(step, code, temp_);
  abandon();
  return error;
}

Result<Unit, WholeFileError> WholeFile::write(std::span<const uint8_t> bytes) {
  if (in_place_) {
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    return Unit{};
  }
  if (fd_ < 0) return Err(failed(Step::Write, EBADF, temp_));
  if (!write_all(fd_, bytes.data(), bytes.size())) return Err(fail(Step::Write, errno));
  written_ += bytes.size();
  // Starts writing back what has come so far, so that the flush at the commit has little left
  // to wait for.
  if (written_ - started_ >= kWritebackStep) {
    ::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                      SYNC_FILE_RANGE_WRITE);
    started_ = written_;
  }
  return Unit{};
}

Result<Unit, WholeFileError> WholeFile::commit() {
  if (in_place_) {
    in_place_ = false;
    std::vector<uint8_t> content = std::move(held_);
    int fd = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return Err(failed(Step::Create, errno));
    bool ok = write_all(fd, content.data(), content.size());
    int code = errno;
    if (::close(fd) != 0 && ok) return Err(failed(Step::Close, errno));
    if (!ok) return Err(failed(Step::Write, code));
    return Unit{};
  }
  if (fd_ < 0) return Err(failed(Step::Write, EBADF, temp_));
  // Space taken for more than came leaves no tail of zeros.
  if (reserved_ && ::ftruncate(fd_, static_cast<off_t>(written_)) != 0)
    return Err(fail(Step::Write, errno));
  if (mode_ && ::fchmod(fd_, *mode_) != 0) return Err(fail(Step::Mode, errno));
  if (::fsync(fd_) != 0) return Err(fail(Step::Flush, errno));
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    WholeFileError error = failed(Step::Close, errno, temp_);
    ::unlink(temp_.c_str());
    return Err(error);
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    WholeFileError error = failed(Step::Rename, errno, temp_);
    ::unlink(temp_.c_str());
    return Err(error);
  }
  // Makes the rename itself durable; the content is already in place for every reader.
  if (const int dir = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Unit{};
}

}  // namespace tessarine::platform
