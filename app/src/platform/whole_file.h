#pragma once
// Replaces a file whole: the new content goes to a temporary file, complete before it touches
// the target. Where a rename can keep all that belongs to the file (owner, group, mode, ACL,
// extended attributes, its one name), the temporary file beside it takes its place in one
// rename; otherwise the complete content is copied into the file itself, the old bytes kept
// aside until the copy is whole so that a failure puts them back. A file abandoned or failed at
// any step leaves no temporary file behind.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/paths.h"
#include "platform/system_error.h"

namespace tessarine::platform {

struct WholeFileOptions {
  // The temporary file is ".<name>.<tag>-<six letters or digits>", <name> the target's.
  std::string tag = "tmp";
  // As a plain write into the file would: a file whose own bits forbid writing is refused,
  // and where its folder takes no new file the content is copied into the file itself.
  bool as_in_place_write = false;
  // Where the temporary file goes when the target's folder takes none (the system's temporary
  // folder when this one does not take it either).
  std::optional<Path> spare_folder = {};
  // The content's size when known, so that a full disk fails before anything is written.
  std::optional<uint64_t> size_hint = {};
};

// The system's error, and the step of the replacement that it stopped.
struct WholeFileError : SystemError {
  enum class Step { Create, Write, Mode, Flush, Close, Rename, InPlace };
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
  Result<Unit, WholeFileError> copy_in_place();
  struct OldBytes;  // the old content, copied aside for a write in place
  void drop_old_bytes();

  Path target_;
  std::string tag_;
  Path temp_;
  int fd_ = -1;
  std::optional<uint32_t> mode_;  // the old file's bits to keep
  uint64_t written_ = 0;
  uint64_t started_ = 0;  // written back up to here
  bool reserved_ = false;
  bool beside_ = true;  // the temporary file is in the target's folder
  std::unique_ptr<OldBytes> old_;
};

// Whether `file_name` is one that the writer gives its temporary files for `target_name`.
bool is_whole_file_temporary(std::string_view file_name, std::string_view target_name,
                             std::string_view tag);

// Removes the temporary files that writes for `target` with these options left when they ended
// abnormally (beside it and in the spare folders): plain files of exactly that name pattern that
// no write of this process or of another holds.
void remove_stale_whole_file_temporaries(const Path& target, const WholeFileOptions& options);

// Removes the temporary files of every write of this process not yet committed; those writes
// then fail. For the end of the process, which also runs it on a normal exit.
void remove_unfinished_whole_file_temporaries();

// The user's cache folder: a place for a temporary file where the target's folder takes none.
std::optional<Path> user_cache_folder();

}  // namespace tessarine::platform
