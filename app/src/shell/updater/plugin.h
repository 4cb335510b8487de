#pragma once
// The self-updater as the shell registers it: its options, all at their defaults here.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessarine::shell {

class UpdaterPlugin {
 public:
  UpdaterPlugin() = default;
  // Two options that the updater offers a registering program. This program sets neither: the
  // update commands are defined as adding no header or platform key of their own.
  // Request headers; an Accept among them replaces the updater's own.
  std::vector<std::pair<std::string, std::string>> headers;
  // Replaces the platform keys looked up in the update manifest.
  std::optional<std::string> target;
  // The running executable's path; empty asks the system. Tests point it at a copy.
  std::optional<std::filesystem::path> executable_path;
  // Certificate authorities (a PEM file) trusted in place of the system's; tests name their own.
  std::optional<std::string> ca_file;
  // The most a package may hold: far above any real one, so a body that goes on past it is no
  // package of ours. Tests lower it so that an endless body ends soon.
  std::uint64_t max_package_bytes = std::uint64_t{512} << 20;
};

}  // namespace tessarine::shell
