// check_update and install_update: the page's two calls into the self-updater.
#include <cstdint>
#include <exception>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lib/commands.h"
#include "shell/app_handle.h"
#include "shell/ipc.h"
#include "shell/updater/updater.h"

namespace tessarine::core {
namespace {

// `version` first, then `notes`: the member order is part of the answer.
nlohmann::ordered_json write_update_info_json(const shell::UpdateDescription& update) {
  nlohmann::ordered_json info;
  info["version"] = update.version;
  info["notes"] = update.notes.value_or("");
  return info;
}

Result<std::optional<shell::UpdateDescription>, shell::UpdaterError> check(
    const shell::AppHandle& app, std::optional<shell::Updater>& updater) {
  auto builder = shell::updater_builder_from_app(app);
  if (!builder) return Err(std::move(builder).error());
  auto built = shell::updater_build(std::move(*builder));
  if (!built) return Err(std::move(built).error());
  updater.emplace(std::move(*built));
  return shell::updater_check_poll(*updater);
}

// No name of an exception of ours reaches the page: each kind gets a text worded for the user.
std::string unexpected_failure(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
    return "There is not enough memory for the update.";
  return "The update stopped on an unexpected error.";
}

}  // namespace

void check_update(std::shared_ptr<shell::AppHandle> app, shell::InvokeResolver resolver) {
  try {
    std::optional<shell::Updater> updater;
    auto update = check(*app, updater);
    if (!update) return resolver.reject(update.error().display());
    if (!update->has_value()) return resolver.resolve(nullptr);
    resolver.resolve_ordered(write_update_info_json(**update));
  } catch (const std::exception& e) {
    resolver.reject(unexpected_failure(e));
  }
}

void install_update(std::shared_ptr<shell::AppHandle> app, shell::InvokeResolver resolver) {
  try {
    std::optional<shell::Updater> updater;
    auto update = check(*app, updater);
    if (!update) return resolver.reject(update.error().display());
    if (!update->has_value()) return resolver.reject("No update available.");

    uint64_t downloaded = 0;
    auto on_chunk = [&](size_t length, std::optional<uint64_t> total) {
      downloaded += length;
      nlohmann::ordered_json progress;
      progress["downloaded"] = downloaded;
      progress["total"] = total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json();
      // Nobody listening, or a page gone, must not stop the download.
      (void)app->emit("update-progress", progress);
    };
    auto installed = shell::updater_download_and_install(*updater, **update, on_chunk);
    if (!installed) return resolver.reject(installed.error().display());
  } catch (const std::exception& e) {
    return resolver.reject(unexpected_failure(e));
  }
  shell::app_restart(*app);
}

}  // namespace tessarine::core
