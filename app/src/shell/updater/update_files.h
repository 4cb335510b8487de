#pragma once
// The files `.<name>.update-` and six letters or digits, in which a package is written beside
// the executable `<name>` before it takes that name. A file left by a write that never ended (a
// crash, a restart in the middle) is stale; the writes still going on in this process keep theirs.
#include <chrono>
#include <filesystem>
#include <string>

#include "common/result.h"
#include "shell/updater/error.h"

namespace tessarine::shell {

// One package being written beside `executable`, for as long as this object lives.
class UpdateWrite {
 public:
  // Refused once the program is restarting: a file begun then could outlive the process.
  static Result<UpdateWrite, UpdaterError> begin(const std::filesystem::path& executable);
  UpdateWrite(UpdateWrite&& other) noexcept;
  UpdateWrite& operator=(UpdateWrite&&) = delete;
  ~UpdateWrite();

 private:
  explicit UpdateWrite(std::filesystem::path executable) : executable_(std::move(executable)) {}
  std::filesystem::path executable_;  // empty once moved from
};

// Removes the stale update files beside `executable`; does nothing while a write of this
// process is going on there, since the files may then be its own.
void remove_stale_update_files(const std::filesystem::path& executable);

// For the restart: lets no write begin any more, gives those going on up to `grace` to end,
// then removes the update files beside the executables of those that did not, and the
// temporary files of every other write of this process.
void abandon_update_writes(std::chrono::milliseconds grace);

}  // namespace tessarine::shell
