#pragma once
// Where a platform starts a Windows installer package. The Windows layer implements it; on a
// platform without one the updater refuses such packages.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "shell/updater/error.h"
#include "shell/updater/package_kind.h"
#include "shell/updater/settings.h"

namespace tessarine::shell {

struct InstallerLaunch {
  PackageInfo package;                 // SetupProgram, WindowsInstaller or Zip (with its entry)
  std::span<const uint8_t> bytes;      // the verified package
  std::filesystem::path extract_path;  // the running executable's folder
  WindowsInstallMode install_mode = WindowsInstallMode::Passive;
  std::vector<std::string> installer_args;
};

class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  // Writes the installer out and starts it. On success the process ends (exit code 0), so a
  // return is always a failure.
  virtual UpdaterError launch(const InstallerLaunch& launch) = 0;
};

}  // namespace tessarine::shell
