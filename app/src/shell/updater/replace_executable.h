#pragma once
// Puts a new program in place of the running executable in one atomic step.
#include <cstdint>
#include <filesystem>
#include <span>

#include "common/result.h"
#include "shell/updater/error.h"

namespace tessarine::shell {

// Writes `bytes` to a temporary file ".<name>.update-*" beside `executable` (flushed to disk,
// with the old file's permission bits, owner, group and extended attributes), then renames it
// over `executable`; where the file cannot keep those through a rename (another owner, several
// names), copies it into the file. On failure the old file stays and the temporary one is
// removed.
Result<Unit, UpdaterError> replace_executable(const std::filesystem::path& executable,
                                              std::span<const uint8_t> bytes);

}  // namespace tessarine::shell
