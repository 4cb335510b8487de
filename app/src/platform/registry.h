#pragma once
// Reading registry values as text (on Linux: the Wine prefix's registry files).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"

namespace tessarine::platform {

enum class RegRoot { LocalMachine, CurrentUser };

// Registry value types, numbered as Windows numbers them.
enum class RegType : uint32_t {
  None = 0,
  String = 1,
  ExpandString = 2,
  Binary = 3,
  Dword = 4,
  MultiString = 7,
  Qword = 11
};

struct RegRawValue {
  RegType type;
  std::vector<uint8_t> data;  // as stored: UTF-16LE for the string types
};

// The text rules every layer shares: string; expandable string as stored (unexpanded);
// multi-string joined by newlines; UTF-16 with U+FFFD for bad sequences; trailing NULs removed;
// any other type gives none.
std::optional<std::string> reg_value_to_string(const RegRawValue& v);

class RegKey {
 public:
  virtual ~RegKey() = default;  // closes the key (never a predefined root)
  virtual std::optional<RegRawValue> reg_get_raw_value(std::string_view name) const = 0;
};

// Opens `subkey` (backslash-separated) under `root` with read access; none when it does not open.
// Each layer (Win32, Wine prefix) gives its own.
std::unique_ptr<RegKey> reg_open_key(RegRoot root, std::string_view subkey);

// Opens each of `subkeys` under `root` as reg_open_key does, with one reading of the registry: a
// Wine prefix's file runs to megabytes and is read and searched once for all of them. An entry
// is null where its key does not open.
std::vector<std::unique_ptr<RegKey>> reg_open_keys(RegRoot root,
                                                   std::span<const std::string_view> subkeys);

// A Windows path text, as the registry and the fixed game folders hold it, as a path of this
// machine. On Windows the text itself.
// On Linux, made full first as Windows makes a path full (separators made one, `.` and `..`
// taken away as text, a name's last dot and the path's trailing dots and spaces dropped; a path
// that begins \\?\ taken as it stands), resolved through the Wine prefix's drive links, and then as
// Wine looks a path up: each component matched exactly first, then through the per-character upper
// case Windows compares names by. A path found is answered as the disk spells it, one not found
// in its full form; one holding a name no folder can have gives an empty path.
Path windows_path_to_local(std::string_view windows_path);

// `folder` joined with `component` as the game sees it. On Windows path_join; on Linux, inside the
// Wine prefix, a component missing as written is the folder's entry whose name differs only in
// letter case, compared as windows_path_to_local compares names.
Path windows_path_join(const Path& folder, std::string_view component);

}  // namespace tessarine::platform
