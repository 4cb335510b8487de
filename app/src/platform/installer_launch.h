#pragma once
// Starting a downloaded installer on Windows and ending the program, so that the installer can
// replace it. Only the Windows build defines these.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/paths.h"

namespace tessarine::platform {

// What the package's first bytes say it is (the updater tells them apart).
enum class InstallerKind { SetupProgram, WindowsInstaller };

// The updater's install modes, as named in its settings: "basicUi", "quiet", "passive".
enum class InstallMode { BasicUi, Quiet, Passive };

// What the shell is asked to open, and with which command line after the program's name.
// A setup program gets "/PASSIVE" or "/QUIET" (none for basicUi). A Windows Installer package is
// run by the system's msiexec.exe as `/i "<package>"` followed by "/passive", "/quiet" or "/qb".
// Extra installer arguments follow, each quoted where needed.
struct InstallerCommand {
  Path file;
  std::wstring parameters;
};
InstallerCommand installer_command(InstallerKind kind, const Path& package, InstallMode mode,
                                   const std::vector<std::string>& installer_args = {});

// Writes the verified package into a new folder of its own under the user's temporary folder,
// named installer.exe or installer.msi by its kind; the file's path, or the system's error.
Result<Path, SystemError> installer_write_temp(std::span<const uint8_t> bytes, InstallerKind kind);

// Opens the installer through the shell's "open" verb, shown normally, and ends the process with
// exit code 0 without waiting for it. Returns only when the installer could not be started, with
// the system's error.
SystemError installer_launch_and_exit(InstallerKind kind, const Path& package, InstallMode mode,
                                      const std::vector<std::string>& installer_args = {});

}  // namespace tessarine::platform
