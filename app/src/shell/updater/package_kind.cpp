/*
 * Works out what an update package is from its first bytes and, for a ZIP archive, finds the
 * installer inside it through the central directory. detect_package_kind compares fixed prefixes;
 * only the ZIP branch calls zip_entry_names. That function scans backward for the
 * end-of-central-directory record, then walks the listed entries. le16 and le32 read at offsets
 * that the callers have already checked against the data's size.
 */
#include "shell/updater/package_kind.h"

#include <algorithm>
#include <string_view>

#include "common/ascii.h"

namespace tessarine::shell {
namespace {

bool has_prefix(std::span<const uint8_t> bytes, std::initializer_list<uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

uint32_t le16(std::span<const uint8_t> b, size_t at) {
  return b[at] | (b[at + 1] << 8);
}
uint32_t le32(std::span<const uint8_t> b, size_t at) {
  // The top byte is widened before the 24-bit shift, so the shift happens on an unsigned value
  // rather than on int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

UpdaterError zip_error(const std::string& what) {
  return UpdaterError("invalid zip archive: " + what);
}

bool ends_with_nocase(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         ascii_iequal(name.substr(name.size() - suffix.size()), suffix);
}

}  // namespace

Result<std::vector<std::string>, UpdaterError> zip_entry_names(std::span<const uint8_t> bytes) {
  // The end-of-central-directory record: 22 bytes, then a comment of at most 65535 bytes.
  constexpr size_t kEocdSize = 22;
  if (bytes.size() < kEocdSize) return Err(zip_error("too short"));
  size_t eocd = std::string_view::npos;
  // The record may be followed by a comment of up to 65535 bytes, so the record cannot start
  // before size − 22 − 65535; for smaller files the lower limit is 0.
  const size_t lowest = bytes.size() > kEocdSize + 0xffff ? bytes.size() - kEocdSize - 0xffff : 0;
  // Starts at size − 22, the last place a whole record fits, and walks down, so the match nearest
  // the end wins.
  for (size_t at = bytes.size() - kEocdSize + 1; at-- > lowest;) {
    // A candidate is accepted only when its comment length, read at offset 20, makes it end
    // exactly at the end of the data; the same four bytes inside a comment or inside data are then
    // not taken for the record. With no comment in 100 bytes, the record is at 78: 78 + 22 + 0 =
    // 100.
    if (le32(bytes, at) == 0x06054b50 && at + kEocdSize + le16(bytes, at + 20) == bytes.size()) {
      eocd = at;
      break;
    }
  }
  if (eocd == std::string_view::npos) return Err(zip_error("no end of central directory"));
  const uint32_t count = le16(bytes, eocd + 10);
  const uint32_t cd_size = le32(bytes, eocd + 12);
  const uint32_t cd_offset = le32(bytes, eocd + 16);
  // All-ones values in these fields mark a ZIP64 archive, whose real values are held elsewhere.
  if (count == 0xffff || cd_offset == 0xffffffff) return Err(zip_error("ZIP64 is not supported"));
  // The sum is taken in 64 bits so it cannot wrap, and the central directory must end at or before
  // the record.
  if (static_cast<uint64_t>(cd_offset) + cd_size > eocd)
    return Err(zip_error("central directory out of bounds"));

  std::vector<std::string> names;
  size_t at = cd_offset;
  const size_t end = static_cast<size_t>(cd_offset) + cd_size;
  for (uint32_t i = 0; i < count; ++i) {
    constexpr size_t kHeader = 46;
    // Each entry is 46 fixed bytes followed by its name, extra field and comment, and the entry
    // must start with the central-directory signature.
    if (at + kHeader > end || le32(bytes, at) != 0x02014b50)
      return Err(zip_error("broken central directory entry"));
    const size_t name_len = le16(bytes, at + 28);
    const size_t extra_len = le16(bytes, at + 30);
    const size_t comment_len = le16(bytes, at + 32);
    if (at + kHeader + name_len + extra_len + comment_len > end)
      return Err(zip_error("broken central directory entry"));
    // The name is copied as raw bytes, with no check of its encoding.
    names.emplace_back(reinterpret_cast<const char*>(bytes.data() + at + kHeader), name_len);
    at += kHeader + name_len + extra_len + comment_len;
  }
  return names;
}

Result<PackageInfo, UpdaterError> detect_package_kind(std::span<const uint8_t> bytes) {
  if (has_prefix(bytes, {'M', 'Z'})) return PackageInfo{PackageKind::SetupProgram, {}, {}};
  if (has_prefix(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}))
    return PackageInfo{PackageKind::WindowsInstaller, {}, {}};
  if (has_prefix(bytes, {0x7f, 'E', 'L', 'F'})) return PackageInfo{PackageKind::Executable, {}, {}};
  if (has_prefix(bytes, {'P', 'K', 0x03, 0x04})) {
    auto names = zip_entry_names(bytes);
    if (!names) return Err(std::move(names).error());
    // The first entry in central-directory order whose name ends in ".exe" or ".msi", in any case,
    // wins: "Setup.EXE" gives a Zip holding a SetupProgram.
    for (const auto& name : *names) {
      if (ends_with_nocase(name, ".exe"))
        return PackageInfo{PackageKind::Zip, name, PackageKind::SetupProgram};
      if (ends_with_nocase(name, ".msi"))
        return PackageInfo{PackageKind::Zip, name, PackageKind::WindowsInstaller};
    }
    return Err(UpdaterError("binary for the current target not found in the archive"));
  }
  return Err(UpdaterError("invalid updater binary format"));
}

}  // namespace tessarine::shell
