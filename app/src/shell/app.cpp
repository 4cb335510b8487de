/*
 * Builds the application: the builder collects the updater plugin, the command handler and the
 * options, and build() wraps the manifest in a shared ShellCore around which the GTK backend is
 * created. The built App only forwards run and exit to that backend and hands out the core as its
 * handle.
 */
#include "shell/app.h"

#include <algorithm>

#include "manifest/manifest.h"
#include "platform/start_command.h"
#include "shell/gtk_backend.h"
#include "shell/main_thread.h"
#include "shell/restart.h"
#include "shell/shell_core.h"

namespace tessarine::shell {
namespace {

#ifdef TESSARINE_AUTOMATION
// Test builds only: WebKitWebDriver starts the program with this flag.
bool started_for_automation() {
  const auto args = platform::current_start_command().args;
  // begin() + 1 skips the program's own name; the list is never empty, because
  // current_start_command falls back to the executable path.
  return std::find(args.begin() + 1, args.end(), "--automation") != args.end();
}
#endif

}  // namespace

AppBuilder AppBuilder::new_default() {
  remember_start_command();
  // Still the only thread: the environment is set before anything reads it.
  prepare_web_engine_environment();
  AppBuilder b;
#ifdef TESSARINE_AUTOMATION
  b.options_.automation = started_for_automation();
#endif
  b.handler_ = [](Invoke) { return false; };
  return b;
}

AppBuilder& AppBuilder::plugin(UpdaterPlugin updater) {
  updater_ = std::move(updater);
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::options(ShellOptions options) {
  options_ = options;
  return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(manifest::AppManifest manifest) {
  auto owned = std::make_unique<const manifest::AppManifest>(std::move(manifest));
  std::unique_ptr<App> app(new App());
  app->core_ =
      std::make_shared<ShellCore>(std::move(owned), handler_, updater_,
                                  [](std::function<void()> fn) { dispatch(std::move(fn)); });
  auto backend = GtkBackend::create(app->core_, options_);
  // On failure the App is dropped, and the core with it, and the backend's error is returned.
  if (!backend) return err(std::move(backend.error()));
  app->backend_ = std::move(backend.value());
  return app;
}

App::~App() = default;

int App::run() {
  return backend_->run();
}

void App::exit(int code) {
  backend_->quit(code);
}

std::shared_ptr<AppHandle> App::handle() const {
  return core_;
}

}  // namespace tessarine::shell
