#include "shell/app.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "manifest/manifest.h"
#include "shell/gtk_backend.h"
#include "shell/main_thread.h"
#include "shell/restart.h"
#include "shell/shell_core.h"

namespace tessarine::shell {
namespace {

#ifdef TESSARINE_AUTOMATION
// Test builds only: WebKitWebDriver starts the program with this flag.
bool started_for_automation() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = all.find('\0');
  while (start != std::string::npos && start + 1 < all.size()) {
    size_t end = all.find('\0', start + 1);
    if (all.compare(start + 1, (end == std::string::npos ? all.size() : end) - start - 1,
                    "--automation") == 0) {
      return true;
    }
    start = end;
  }
  return false;
}
#endif

}  // namespace

AppBuilder AppBuilder::new_default() {
  remember_start_command();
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
