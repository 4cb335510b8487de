#include "shell/updater/replace_executable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/paths.h"
#include "shell/updater/update_files.h"

namespace tessarine::shell {
namespace {

UpdaterError io_error(const std::string& what, int code) {
  return UpdaterError(
      what + ": " + platform::io_error_display_fmt(std::error_code(code, std::system_category())));
}

}  // namespace

Result<Unit, UpdaterError> replace_executable(const std::filesystem::path& executable,
                                              std::span<const uint8_t> bytes) {
  const std::filesystem::path folder = executable.parent_path();
  if (folder.empty() || executable.filename().empty())
    return Err(UpdaterError("Failed to determine updater package extract path."));
  // Until it returns, a restart waits for this write or removes its file.
  auto in_flight = UpdateWrite::begin(executable);
  if (!in_flight) return Err(std::move(in_flight).error());

  // Same folder, so the rename stays on one file system and is atomic.
  std::string temp = (folder / ("." + executable.filename().string() + ".update-XXXXXX")).string();
  // Close-on-exec: a child holding it open would make the restart's exec fail (text file busy).
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Err(io_error("Could not create the update file in " + folder.string(), errno));

  auto fail = [&](const std::string& what) {
    const int code = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return Err(io_error(what, code));
  };
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return fail("Could not write the update file " + temp);
    }
    written += static_cast<size_t>(n);
  }
  if (::fchmod(fd, 0755) != 0) return fail("Could not make the update file executable");
  if (::fsync(fd) != 0) return fail("Could not flush the update file to disk");
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return Err(io_error("Could not close the update file", code));
  }
  if (::rename(temp.c_str(), executable.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return Err(io_error("Could not put the update in place of " + executable.string(), code));
  }
  // Make the rename itself durable; a failure here no longer loses anything.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Unit{};
}

}  // namespace tessarine::shell
