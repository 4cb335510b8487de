/*
 * Builds the updater from the running app: it takes the manifest's "updater" plugin settings, or a
 * null JSON value when there is no such entry, along with the package version text and the app's
 * updater plugin.
 */
#include "manifest/manifest.h"
#include "shell/app_handle.h"
#include "shell/updater/updater.h"

namespace tessarine::shell {

Result<UpdaterBuilder, UpdaterError> updater_builder_from_app(const AppHandle& app) {
  const auto& m = app.manifest();
  const auto it = m.settings.plugins.find("updater");
  const nlohmann::json settings = it != m.settings.plugins.end() ? it->second : nlohmann::json();
  return updater_builder_new(settings, m.package.version.to_string(), app.updater_plugin());
}

}  // namespace tessarine::shell
