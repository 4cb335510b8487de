#include "platform/whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace tessarine::platform {
namespace {

namespace fs = std::filesystem;
using Step = WholeFileError::Step;

constexpr uint64_t kWritebackStep = uint64_t{8} << 20;
constexpr size_t kCopyStep = size_t{1} << 20;  // through our own buffer
constexpr int kRandomLetters = 6;
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

WholeFileError failed(Step step, int code, Path temp = {}) {
  return {SystemError::of(code), step, std::move(temp)};
}

// The temporary files of this process's writes. Held while one is made and named here, and
// while a folder is swept, so that a sweep never sees a file of ours it does not know about.
struct Temporaries {
  std::mutex m;
  std::set<Path> held;
};

Temporaries& temporaries() {
  // Never destroyed: a write on another thread may still end after exit() has begun.
  static Temporaries* t = [] {
    auto* made = new Temporaries;
    std::atexit(remove_unfinished_whole_file_temporaries);
    return made;
  }();
  return *t;
}

void release(const Path& temp, bool remove) {
  auto& t = temporaries();
  std::lock_guard lock(t.m);
  if (remove) ::unlink(temp.c_str());
  t.held.erase(temp);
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

Path folder_of(const Path& file) {
  Path folder = file.parent_path();
  return folder.empty() ? Path(".") : folder;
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

// Copies the first `length` bytes of `in` over the start of `out`. `write_back`: starts writing
// back the copied part as it goes, so that a flush at the end has little left to wait for.
bool copy_bytes(int in, int out, uint64_t length, bool write_back = false) {
  off_t in_at = 0, out_at = 0, started = 0;
  bool by_kernel = true;
  std::vector<uint8_t> buffer;
  while (static_cast<uint64_t>(out_at) < length) {
    if (write_back && out_at - started >= static_cast<off_t>(kWritebackStep)) {
      ::sync_file_range(out, started, out_at - started, SYNC_FILE_RANGE_WRITE);
      started = out_at;
    }
    const size_t step = static_cast<size_t>(std::min<uint64_t>(
        length - static_cast<uint64_t>(out_at), by_kernel ? kWritebackStep : kCopyStep));
    if (by_kernel) {
      ssize_t n = ::copy_file_range(in, &in_at, out, &out_at, step, 0);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        by_kernel = false;  // across file systems, or not offered: through our own buffer
        buffer.resize(kCopyStep);
        continue;
      }
      if (n == 0) errno = EIO;  // the source is shorter than it was
      return false;
    }
    ssize_t r = ::pread(in, buffer.data(), step, in_at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = EIO;
      return false;
    }
    for (ssize_t done = 0; done < r;) {
      ssize_t w = ::pwrite(out, buffer.data() + done, static_cast<size_t>(r - done), out_at);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0) errno = EIO;
        return false;
      }
      done += w;
      out_at += w;
    }
    in_at += r;
  }
  return true;
}

// Takes the space for `length` bytes first, so that a full disk fails before anything is
// written; a file system that cannot say so lets the writes find out.
bool reserve(int fd, uint64_t length, int mode) {
  if (length == 0 || ::fallocate(fd, mode, 0, static_cast<off_t>(length)) == 0) return true;
  return errno == EOPNOTSUPP || errno == ENOSYS;
}

// A file of our own in `folder` for the target `name`, locked for as long as it is open so that
// a sweep in another process leaves it alone; named whole so that no cut can repeat a name.
int create_temporary(const Path& folder, const std::string& name, const std::string& tag,
                     mode_t mode, Path& temp) {
  std::random_device rd;
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  auto& t = temporaries();
  std::lock_guard lock(t.m);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string file = "." + name + "." + tag + "-";
    for (int i = 0; i < kRandomLetters; ++i) file += kLetters[pick(rd)];
    temp = folder / file;
    // Close-on-exec: a child holding it open would make an exec of the result fail.
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return -1;
    ::flock(fd, LOCK_EX | LOCK_NB);
    t.held.insert(temp);
    return fd;
  }
  errno = EEXIST;
  return -1;
}

// The names of the extended attributes that `list` (listxattr's form) gives; `ok` false when
// they cannot be read.
template <class List>
std::vector<std::string> attribute_names(const List& list, bool& ok) {
  std::vector<std::string> names;
  ok = true;
  for (;;) {
    ssize_t size = list(nullptr, 0);
    if (size < 0) {
      ok = errno == ENOTSUP;  // a file system without them has none
      return names;
    }
    std::string all(static_cast<size_t>(size), '\0');
    ssize_t got = list(all.data(), all.size());
    if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (got < 0) {
      ok = errno == ENOTSUP;
      return names;
    }
    for (size_t at = 0; at < static_cast<size_t>(got);) {
      std::string n(all.c_str() + at);
      at += n.size() + 1;
      if (!n.empty()) names.push_back(std::move(n));
    }
    return names;
  }
}

// Gives the file open as `fd` exactly the extended attributes (the ACL among them) of `from`.
bool copy_attributes(const Path& from, int fd) {
  bool ok = true;
  const auto wanted = attribute_names(
      [&](char* out, size_t size) { return ::listxattr(from.c_str(), out, size); }, ok);
  if (!ok) return false;
  for (const auto& name : wanted) {
    std::vector<char> value;
    for (;;) {
      ssize_t size = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
      if (size < 0) return false;
      value.resize(static_cast<size_t>(size));
      ssize_t got = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
      if (got < 0 && errno == ERANGE) continue;
      if (got < 0) return false;
      value.resize(static_cast<size_t>(got));
      break;
    }
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  // What the new file got from its folder (an inherited ACL) and the old one did not have.
  const auto present =
      attribute_names([&](char* out, size_t size) { return ::flistxattr(fd, out, size); }, ok);
  if (!ok) return wanted.empty();
  for (const auto& name : present)
    if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() &&
        ::fremovexattr(fd, name.c_str()) != 0)
      return false;
  return true;
}

// Whether the new file open as `fd` can take the place of `old` (the file at `target`) by a
// rename without taking anything away from it; gives it the owner and the attributes to that end.
bool carries_all(int fd, const Path& target, const struct stat& old) {
  if (old.st_nlink > 1) return false;  // the other names would keep the old data
  struct stat mine {};
  if (::fstat(fd, &mine) != 0) return false;
  if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0)
    return false;
  return copy_attributes(target, fd);
}

// Where the content may wait when the target's folder takes no file: the given folder, then the
// system's temporary folder for a user whose own one is not usable.
std::vector<Path> spare_folders(const WholeFileOptions& options) {
  std::vector<Path> folders;
  if (options.spare_folder) folders.push_back(*options.spare_folder);
  std::error_code ec;
  Path temp = fs::temp_directory_path(ec);
  if (!ec) folders.push_back(temp);
  return folders;
}

void sweep_folder(const Path& folder, const std::string& name, const std::string& tag) {
  auto& t = temporaries();
  std::lock_guard lock(t.m);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_whole_file_temporary(entry->d_name, name, tag)) continue;
    const Path path = folder / entry->d_name;
    if (t.held.count(path) != 0) continue;
    // Only a plain file that no write holds: a link or a folder of that name is not ours.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {
    }, now{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev)
      ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace

// The old content of a file to be written in place, copied aside into a temporary file of its
// own. The copy runs on a thread of its own while the new content comes.
struct WholeFile::OldBytes {
  Path path;
  int fd = -1;
  uint64_t length = 0;
  int error = 0;
  std::thread copier;

  // Begins the copy of `target` into `folder`.
  static std::unique_ptr<OldBytes> save(const Path& target, const Path& folder,
                                        const std::string& tag) {
    auto saved = std::make_unique<OldBytes>();
    const int source = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (source < 0 || ::fstat(source, &st) != 0) {
      saved->error = errno;
      if (source >= 0) ::close(source);
      return saved;
    }
    saved->length = static_cast<uint64_t>(st.st_size);
    if (saved->length > 0)
      saved->fd = create_temporary(folder, target.filename().string(), tag, 0600, saved->path);
    if (saved->length == 0 || saved->fd < 0) {
      if (saved->fd < 0 && saved->length > 0) saved->error = errno;
      ::close(source);
      return saved;
    }
    auto copy = [s = saved.get(), source] {
      if (!reserve(s->fd, s->length, 0) || !copy_bytes(source, s->fd, s->length)) s->error = errno;
      ::close(source);
    };
    try {
      saved->copier = std::thread(copy);
    } catch (const std::system_error&) {
      copy();  // no thread to be had: here and now
    }
    return saved;
  }
  // Waits for the copy; answers its error, or 0.
  int finish() {
    if (copier.joinable()) copier.join();
    return error;
  }
  ~OldBytes() {
    finish();
    if (fd >= 0) {
      ::close(fd);
      release(path, true);
    }
  }
};

void WholeFile::drop_old_bytes() {
  old_.reset();
}

bool is_whole_file_temporary(std::string_view file_name, std::string_view target_name,
                             std::string_view tag) {
  const size_t prefix = 1 + target_name.size() + 1 + tag.size() + 1;
  if (target_name.empty() || file_name.size() != prefix + kRandomLetters) return false;
  if (file_name[0] != '.' || file_name.substr(1, target_name.size()) != target_name ||
      file_name[1 + target_name.size()] != '.' ||
      file_name.substr(2 + target_name.size(), tag.size()) != tag || file_name[prefix - 1] != '-')
    return false;
  const std::string_view letters(kLetters, sizeof kLetters - 1);
  return std::all_of(file_name.begin() + static_cast<long>(prefix), file_name.end(),
                     [&](char c) { return letters.find(c) != std::string_view::npos; });
}

void remove_stale_whole_file_temporaries(const Path& target, const WholeFileOptions& options) {
  auto followed = follow_links(target);
  if (!followed) return;
  const std::string name = followed->filename().string();
  sweep_folder(folder_of(*followed), name, options.tag);
  if (options.as_in_place_write)
    for (const auto& folder : spare_folders(options)) sweep_folder(folder, name, options.tag);
}

void remove_unfinished_whole_file_temporaries() {
  auto& t = temporaries();
  std::lock_guard lock(t.m);
  for (const auto& temp : t.held) ::unlink(temp.c_str());
  t.held.clear();
}

std::optional<Path> user_cache_folder() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/')
    return Path(xdg);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    return Path(home) / ".cache";
  std::vector<char> buf(16384);
  passwd pw{}, *found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return Path(found->pw_dir) / ".cache";
  return std::nullopt;
}

Result<WholeFile, WholeFileError> WholeFile::create(const Path& target, WholeFileOptions options) {
  WholeFile file;
  file.tag_ = options.tag;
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
  const std::string name = file.target_.filename().string();
  const mode_t mode = file.mode_ ? 0600 : 0666;
  file.fd_ = create_temporary(folder_of(file.target_), name, options.tag, mode, file.temp_);
  if (file.fd_ < 0) {
    const int code = errno;
    if (!(file.mode_ && options.as_in_place_write && (code == EACCES || code == EPERM)))
      return Err(failed(Step::Create, code));
    // The folder takes no file: the content waits elsewhere, to be copied into the file.
    for (const auto& folder : spare_folders(options)) {
      ::mkdir(folder.c_str(), 0700);
      file.fd_ = create_temporary(folder, name, options.tag, 0600, file.temp_);
      if (file.fd_ >= 0) break;
    }
    if (file.fd_ < 0) return Err(failed(Step::Create, code));
    file.beside_ = false;
    // Known to go into the file itself: the old bytes go aside while the new ones come.
    file.old_ = OldBytes::save(file.target_, folder_of(file.temp_), file.tag_);
  }
  if (options.size_hint) {
    // Also spares the file system from allocating the blocks piece by piece.
    if (!reserve(file.fd_, *options.size_hint, 0)) return Err(file.fail(Step::Write, errno));
    file.reserved_ = true;
  }
  return file;
}

WholeFile::WholeFile(WholeFile&& other) noexcept
    : target_(std::move(other.target_)),
      tag_(std::move(other.tag_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      mode_(other.mode_),
      written_(other.written_),
      started_(other.started_),
      reserved_(other.reserved_),
      beside_(other.beside_),
      old_(std::move(other.old_)) {}

WholeFile::~WholeFile() {
  abandon();
}

void WholeFile::abandon() {
  drop_old_bytes();
  if (fd_ >= 0) {
    ::close(fd_);
    release(temp_, true);
    fd_ = -1;
  }
}

WholeFileError WholeFile::fail(Step step, int code) {
  WholeFileError error = failed(step, code, temp_);
  abandon();
  return error;
}

Result<Unit, WholeFileError> WholeFile::write(std::span<const uint8_t> bytes) {
  if (fd_ < 0) return Err(failed(Step::Write, EBADF, temp_));
  if (!write_all(fd_, bytes.data(), bytes.size())) return Err(fail(Step::Write, errno));
  written_ += bytes.size();
  // Starts writing back what has come so far, so that the flush at the commit has little left
  // to wait for; content that only waits to be copied need not reach the disk.
  if (beside_ && written_ - started_ >= kWritebackStep) {
    ::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                      SYNC_FILE_RANGE_WRITE);
    started_ = written_;
  }
  return Unit{};
}

Result<Unit, WholeFileError> WholeFile::commit() {
  if (fd_ < 0) return Err(failed(Step::Write, EBADF, temp_));
  // Space taken for more than came leaves no tail of zeros.
  if (reserved_ && ::ftruncate(fd_, static_cast<off_t>(written_)) != 0)
    return Err(fail(Step::Write, errno));
  struct stat old {};
  const bool exists = ::stat(target_.c_str(), &old) == 0;
  if (exists) mode_ = old.st_mode & 0777;
  if (!beside_ || (exists && !carries_all(fd_, target_, old))) return copy_in_place();

  if (mode_ && ::fchmod(fd_, *mode_) != 0) return Err(fail(Step::Mode, errno));
  if (::fsync(fd_) != 0) return Err(fail(Step::Flush, errno));
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    WholeFileError error = failed(Step::Close, errno, temp_);
    release(temp_, true);
    return Err(error);
  }
  {
    // Under the lock, so that no sweep finds the name between the rename and the release.
    auto& t = temporaries();
    std::lock_guard lock(t.m);
    const bool held = t.held.erase(temp_) != 0;
    if (!held || ::rename(temp_.c_str(), target_.c_str()) != 0) {
      WholeFileError error = failed(Step::Rename, held ? errno : ENOENT, temp_);
      ::unlink(temp_.c_str());
      return Err(error);
    }
  }
  // Makes the rename itself durable; the content is already in place for every reader.
  if (const int dir = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Unit{};
}

// The complete content goes into the file itself. The old bytes wait in a file of their own
// beside the content until the copy is whole, and go back if it fails; the space is taken first,
// so that a full disk or a size limit fails before the file is touched.
Result<Unit, WholeFileError> WholeFile::copy_in_place() {
  const int target = ::open(target_.c_str(), O_RDWR | O_CLOEXEC);
  if (target < 0) return Err(fail(Step::InPlace, errno));
  auto give_up = [&](int code) {
    ::close(target);
    return Err(fail(Step::InPlace, code));
  };
  struct stat old {};
  if (::fstat(target, &old) != 0) return give_up(errno);
  const uint64_t old_length = static_cast<uint64_t>(old.st_size);
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      written_ > limit.rlim_cur)
    return give_up(EFBIG);
  if (written_ > old_length && !reserve(target, written_, FALLOC_FL_KEEP_SIZE))
    return give_up(errno);

  if (!old_) old_ = OldBytes::save(target_, folder_of(temp_), tag_);
  if (const int code = old_->finish(); code != 0) return give_up(code);
  if (old_->length != old_length) {
    // Changed since the copy began: copied again as it is now.
    old_ = OldBytes::save(target_, folder_of(temp_), tag_);
    if (const int code = old_->finish(); code != 0) return give_up(code);
    if (old_->length != old_length) return give_up(EAGAIN);
  }

  // From here to the end of the copy the file is not whole: one copy of checked content long.
  if (!copy_bytes(fd_, target, written_, true) ||
      ::ftruncate(target, static_cast<off_t>(written_)) != 0 || ::fsync(target) != 0) {
    const int code = errno;
    if (old_length == 0 || copy_bytes(old_->fd, target, old_length))
      (void)::ftruncate(target, static_cast<off_t>(old_length));
    ::fsync(target);
    return give_up(code);
  }
  const bool closed = ::close(target) == 0;
  const int code = errno;
  abandon();
  if (!closed) return Err(failed(Step::Close, code));
  return Unit{};
}

}  // namespace tessarine::platform
