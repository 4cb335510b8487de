#pragma once
// The self-updater: reads its settings, asks the update endpoints for a newer release,
// downloads the package, checks its minisign signature and installs it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "shell/updater/error.h"
#include "shell/updater/plugin.h"
#include "shell/updater/settings.h"

namespace tessarine::shell {

class AppHandle;

struct UpdaterBuilder {
  UpdaterSettings settings;
  std::string current_version;  // the running program's version
  UpdaterPlugin plugin;         // the registered options
};

struct Updater {
  UpdaterSettings settings;
  std::string current_version;
  UpdaterPlugin plugin;
  std::filesystem::path executable;    // the running executable
  std::filesystem::path extract_path;  // its folder, where a package is written
};

// An announced update: the release that the endpoint describes for this platform.
struct UpdateDescription {
  std::string version;  // the announced version, normalised ("v1.2.0" reads as "1.2.0")
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;    // Base64 of the .minisig file
  bool https_only = false;  // read from an https endpoint: the download stays on https
};

using DownloadChunkFn = std::function<void(size_t chunk_length, std::optional<uint64_t> total)>;

// The settings of the manifest's "updater" entry, the running version and the registered plugin.
Result<UpdaterBuilder, UpdaterError> updater_builder_from_app(const AppHandle& app);
Result<UpdaterBuilder, UpdaterError> updater_builder_new(const nlohmann::json& settings,
                                                         std::string current_version,
                                                         const UpdaterPlugin* plugin);
Result<Updater, UpdaterError> updater_build(UpdaterBuilder builder);

// The update-manifest keys tried for this platform, in order.
std::vector<std::string> updater_platform_keys(const Updater& updater);
// Asks each endpoint in turn; none when the announced release is not newer than the running one.
Result<std::optional<UpdateDescription>, UpdaterError> updater_check_poll(const Updater& updater);

// One GET of the package; `on_chunk` runs for every body chunk before it is stored. The body
// is held in memory, up to 512 MiB.
Result<std::vector<uint8_t>, UpdaterError> updater_download(const Updater& updater,
                                                            const UpdateDescription& update,
                                                            const DownloadChunkFn& on_chunk);
Result<Unit, UpdaterError> updater_verify_signature(const Updater& updater,
                                                    std::span<const uint8_t> package,
                                                    const UpdateDescription& update);
// Installs a verified package. On Linux the package is the new executable, which takes the
// running one's place; the Windows kinds are recognised and refused.
Result<Unit, UpdaterError> updater_install(const Updater& updater,
                                           std::span<const uint8_t> package);
// Download, signature check, install. Nothing is written unless the signature holds.
Result<Unit, UpdaterError> updater_download_and_install(const Updater& updater,
                                                        const UpdateDescription& update,
                                                        const DownloadChunkFn& on_chunk);

}  // namespace tessarine::shell
