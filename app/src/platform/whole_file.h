#pragma once
// Replaces a file whole: the new content goes to a temporary file beside it, which takes the
// old file's place in one rename once it is complete. Until then the old file stays as it was,
// and a file abandoned or failed at any step leaves no temporary file behind.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/paths.h"
#include "platform/system_error.h"

namespace tessarine::platform {

struct WholeFileOptions {
  // The temporary file is ".<name>.<tag>-<six random letters>" in the target's folder.
  std::string tag = "tmp";
  // As a plain write into the file would: a file whose own bits forbid writing is refused,
  // and where its folder takes no new file the content is written into the file itself when
  // it is committed (held in memory until then).
  bool as_in_place_write = false;
  // The content's size when known, so that a full disk fails before anything is written.
  std::optional<uint64_t> size_hint = {};
};

// The system's error, and the step of the replacement that it stopped.
struct WholeFileError : SystemError {
  enum class Step { Create, Write, Mode, Flush, Close, Rename };
  Step step;
  Path temp;  // the temporary file's path, when it was made
};

class WholeFile {
 public:
  // `target` may be a symbolic link: the file it leads to is replaced (and created when it does
  // not exist yet), the link stays. An existing file's permission bits are kept, without its
  // set-user-id and set-group-id bits; a new file gets the umask's.
  static Result<WholeFile, WholeFileError> create(const Path& target,
                                                  WholeFileOptions options = {});
  WholeFile(WholeFile&& other) noexcept;
  WholeFile& operator=(WholeFile&&) = delete;
  WholeFile(const WholeFile&) = delete;
  ~WholeFile();

  Result<Unit, WholeFileError> write(std::span<const uint8_t> bytes);
  // Flushes the content to disk and puts it in the target's place.
  Result<Unit, WholeFileError> commit();
  // Drops the new content; the target stays as it was.
  void abandon();

  const Path& target() const { return target_; }  // the file replaced, links followed

 private:
  WholeFile() = default;
  WholeFileError fail(WholeFileError::Step step, int code);

  Path target_;
  Path temp_;
  int fd_ = -1;
  std::optional<uint32_t> mode_;  // the old file's bits to keep
  uint64_t written_ = 0;
  uint64_t started_ = 0;  // written back up to here
  bool reserved_ = false;
  bool in_place_ = false;
  std::vector<uint8_t> held_;  // the content, when written in place
};

}  // namespace tessarine::platform
