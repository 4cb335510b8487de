#pragma once
// The self-updater as the shell registers it: its options, all at their defaults here.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessarine::shell {

class InstallerLauncher;

class UpdaterPlugin {
 public:
  UpdaterPlugin() = default;
  // Options a program could set when registering; this one keeps every default.
  std::vector<std::pair<std::string, std::string>> headers;
  // Replaces the platform keys looked up in the update manifest.
  std::optional<std::string> target;
  // Starts a Windows installer package; null where the platform has no installer launch.
  std::shared_ptr<InstallerLauncher> installer_launcher;
  // The running executable's path; empty asks the system. Tests point it at a copy.
  std::optional<std::filesystem::path> executable_path;
  // Certificate authorities (a PEM file) trusted in place of the system's; tests name their own.
  std::optional<std::string> ca_file;
  // The most a package may hold: far above any real one, so a body that goes on past it is no
  // package of ours. Tests lower it so that an endless body ends soon.
  std::uint64_t max_package_bytes = std::uint64_t{512} << 20;
};

}  // namespace tessarine::shell
