#pragma once
// The shell's handle of the running application, given to commands that need the shell.
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

namespace tessarine::manifest {
struct AppManifest;
}

namespace tessarine::shell {

class UpdaterPlugin;

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual const manifest::AppManifest& manifest() const = 0;
  // Sends an event to every listener in every page; false when it could not be sent.
  virtual bool emit(const std::string& event, const nlohmann::json& payload) = 0;
  // Starts the program anew (the executable at its path now) and ends this process.
  [[noreturn]] virtual void restart() = 0;
  // The registered updater plugin (its options), or null when none is registered.
  virtual const UpdaterPlugin* updater_plugin() const = 0;
};

// Starts the program anew; the update commands call it after an install.
[[noreturn]] inline void app_restart(AppHandle& app) {
  app.restart();
  std::abort();  // not reached: restart() does not return
}

}  // namespace tessarine::shell
