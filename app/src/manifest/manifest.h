#pragma once
// The one read-only record the shell needs to build the application.
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "manifest/access.h"
#include "manifest/app_settings.h"
#include "manifest/asset_table.h"

namespace tessarine::manifest {

struct AppManifest {
  AppSettings settings;
  std::unique_ptr<AssetTable> assets;  // the descriptor's own heap copy
  std::optional<DefaultWindowIcon> default_window_icon;
  std::optional<std::vector<uint8_t>> app_icon;
  PackageIdentity package;
  RuntimeAuthority authority;
  std::optional<std::vector<std::string_view>> bridge_scripts;
};

// Generated at build time from app/app.json and app/capabilities/: straight-line code over
// literal values. Throws only where the version or a window pattern does not parse.
AppManifest build_app_manifest(const AssetTable& assets);

}  // namespace tessarine::manifest
