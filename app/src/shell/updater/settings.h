#pragma once
// The updater's settings as the manifest's "updater" entry gives them.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "shell/updater/error.h"

namespace tessarine::shell {

enum class WindowsInstallMode { BasicUi, Quiet, Passive };

struct WindowsUpdaterSettings {
  WindowsInstallMode install_mode = WindowsInstallMode::Passive;
  std::vector<std::string> installer_args;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a minisign public-key file
  // For a Windows installer; an install here replaces the executable and needs none of it.
  std::optional<WindowsUpdaterSettings> windows;
  bool dangerous_insecure_transport_protocol = false;
  // Read, never applied: the updater always checks certificates and host names. The manifest
  // generator refuses a build that turns either on.
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
};

// Reads the settings object. "pubkey" is required; everything else has a default. Keys may
// also be written in kebab case; unknown keys are ignored. An endpoint that is not https is
// refused unless the insecure-transport switch is on.
Result<UpdaterSettings, UpdaterError> read_updater_settings(const nlohmann::json& value);

}  // namespace tessarine::shell
