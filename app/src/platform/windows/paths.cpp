// Paths in Windows form: UTF-16 underneath, backslash between joined parts.
#include "platform/paths.h"

#include <windows.h>

#include <optional>

#include "platform/windows/wide.h"

namespace tessarine::platform {
namespace {

class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  ~FileHandle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

// Opening with no access right and backup semantics reaches folders too, and the open follows
// symbolic links and junctions to their target.
HANDLE open_for_metadata(const Path& p) {
  return CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The system would stop at an inner NUL and look at a different, shorter path.
bool has_inner_nul(const Path& p) {
  return p.native().find(L'\0') != std::wstring::npos;
}

std::optional<DWORD> metadata_attributes(const Path& p) {
  if (p.empty() || has_inner_nul(p)) return std::nullopt;
  FileHandle file(open_for_metadata(p));
  if (!file.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return info.dwFileAttributes;
}

}  // namespace

Path os_string_from_str(std::string_view text) {
  return Path(win::wide_from_utf8(text));
}

Path path_join(const Path& base, std::string_view component) {
  std::wstring joined = base.native();
  // An empty base stays relative: the component alone.
  if (!joined.empty() && joined.back() != L'\\' && joined.back() != L'/') joined += L'\\';
  joined += win::wide_from_utf8(component);
  return Path(std::move(joined));
}

std::string path_display_fmt(const Path& p) {
  return win::utf8_from_wide(p.native());
}

bool fs_metadata(const Path& p) {
  return metadata_attributes(p).has_value();
}

bool path_is_dir(const Path& p) {
  const auto attributes = metadata_attributes(p);
  return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Result<std::vector<uint8_t>, SystemError> fs_read(const Path& p) {
  const auto last_error = [] { return Err(SystemError::last()); };
  if (has_inner_nul(p)) return Err(SystemError::of(ERROR_INVALID_NAME));
  FileHandle file(CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_error();
  std::vector<uint8_t> data;
  uint8_t chunk[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) return last_error();
    if (got == 0) break;
    data.insert(data.end(), chunk, chunk + got);
  }
  return data;
}

}  // namespace tessarine::platform
