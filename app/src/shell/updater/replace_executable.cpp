#include "shell/updater/replace_executable.h"

#include <string>

#include "platform/paths.h"
#include "platform/whole_file.h"
#include "shell/updater/update_files.h"

namespace tessarine::shell {
namespace {

UpdaterError io_error(const std::string& what, const platform::SystemError& error) {
  return UpdaterError(what + ": " + error.display());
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

  using Step = platform::WholeFileError::Step;
  auto describe = [&](const platform::WholeFileError& e) {
    switch (e.step) {
      case Step::Create:
        return io_error("Could not create the update file in " + folder.string(), e);
      case Step::Write:
        return io_error("Could not write the update file " + e.temp.string(), e);
      case Step::Mode:
        return io_error("Could not give the update file the program's permissions", e);
      case Step::Flush:
        return io_error("Could not flush the update file to disk", e);
      case Step::Close:
        return io_error("Could not close the update file", e);
      case Step::InPlace:
        return io_error("Could not write the update into " + executable.string(), e);
      case Step::Rename:
        break;
    }
    return io_error("Could not put the update in place of " + executable.string(), e);
  };
  // Same folder, so the rename stays on one file system and is atomic. Where a rename would
  // take from the file what belongs to it (another owner, other names), the checked package is
  // copied into it instead.
  auto file = platform::WholeFile::create(executable, {.tag = "update", .size_hint = bytes.size()});
  if (!file) return Err(describe(file.error()));
  if (auto written = file->write(bytes); !written) return Err(describe(written.error()));
  if (auto committed = file->commit(); !committed) return Err(describe(committed.error()));
  return Unit{};
}

}  // namespace tessarine::shell
