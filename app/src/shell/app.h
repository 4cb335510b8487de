#pragma once
// Building and running the application: the builder takes the updater plugin and the command
// handler, then the manifest; the built application runs the window's event loop.
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "shell/ipc.h"
#include "shell/updater/plugin.h"

namespace tessarine::manifest {
struct AppManifest;
}

namespace tessarine::shell {

class AppHandle;
class GtkBackend;
class ShellCore;

struct ShellOptions {
  // Test builds only: WebKitWebDriver may drive the window.
  bool automation = false;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the event loop until the last window closes or exit() is called; gives its exit code.
  int run();
  // Ends the event loop with `code` (main thread).
  void exit(int code);
  std::shared_ptr<AppHandle> handle() const;
  GtkBackend& backend() { return *backend_; }

 private:
  friend class AppBuilder;
  App() = default;
  std::shared_ptr<ShellCore> core_;
  std::unique_ptr<GtkBackend> backend_;
};

class AppBuilder {
 public:
  // The shell's defaults: no plugin, a command handler that takes no call.
  static AppBuilder new_default();

  AppBuilder& plugin(UpdaterPlugin updater);
  AppBuilder& invoke_handler(CommandHandler handler);
  AppBuilder& options(ShellOptions options);

  // Creates the windows of the manifest and loads their pages. The error says what failed.
  Result<std::unique_ptr<App>> build(manifest::AppManifest manifest);

 private:
  AppBuilder() = default;
  std::optional<UpdaterPlugin> updater_;
  CommandHandler handler_;
  ShellOptions options_;
};

}  // namespace tessarine::shell
