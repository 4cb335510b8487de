#pragma once
// What a downloaded update package is, told by its first bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "shell/updater/error.h"

namespace tessarine::shell {

enum class PackageKind {
  SetupProgram,      // a Windows PE executable ("MZ")
  WindowsInstaller,  // an .msi (OLE compound file)
  Zip,               // a ZIP archive holding one of the two
  Executable,        // an ELF executable: the new program itself
};

struct PackageInfo {
  PackageKind kind;
  // For a ZIP: the installer's entry name and what it is (a setup program or an .msi).
  std::optional<std::string> zip_entry;
  std::optional<PackageKind> zip_entry_kind;
};

// "invalid updater binary format" when the bytes are none of the kinds; for a ZIP that holds no
// installer, "binary for the current target not found in the archive".
Result<PackageInfo, UpdaterError> detect_package_kind(std::span<const uint8_t> bytes);

// The entry names of a ZIP archive, from its central directory.
Result<std::vector<std::string>, UpdaterError> zip_entry_names(std::span<const uint8_t> bytes);

}  // namespace tessarine::shell
