#pragma once
// Paths as the commands use them: given text, joined with the platform's separator.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/system_error.h"

namespace tessarine::platform {

using Path = std::filesystem::path;

Path os_string_from_str(std::string_view text);
// Appends one component; a separator goes between unless `base` already ends with one.
Path path_join(const Path& base, std::string_view component);
// The path's text, with any sequence that is not valid Unicode shown as U+FFFD.
std::string path_display_fmt(const Path& p);
// "Exists": a metadata query that follows links succeeds. Any error counts as missing.
bool fs_metadata(const Path& p);
// The same query reports a folder.
bool path_is_dir(const Path& p);

Result<std::vector<uint8_t>, SystemError> fs_read(const Path& p);
// The same file piece by piece: `on_size` first, with its size when it has one (a plain file),
// then `on_chunk` for each piece until the end or until it answers false.
Result<Unit, SystemError> fs_read_chunks(
    const Path& p, const std::function<void(std::optional<uint64_t>)>& on_size,
    const std::function<bool(std::span<const uint8_t>)>& on_chunk);

}  // namespace tessarine::platform
