/*
 * Starts the application: builds the shell with the updater plugin and the command dispatcher,
 * builds the manifest on a thread of its own, then runs the app and exits with its code. A failure
 * to create that thread, a throw during the build or a failed shell build prints a message and
 * exits with status 101.
 */
#include "lib/run_app.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "lib/dispatch.h"
#include "manifest/manifest.h"
#include "platform/thread.h"
#include "shell/app.h"
#include "shell/runtime.h"
#include "shell/updater/plugin.h"

namespace tessarine::core {
namespace {

constexpr size_t kManifestStack = 8 * 1024 * 1024;
constexpr const char* kManifestThread = "app-manifest";
constexpr int kFatalExit = 101;

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::exit(kFatalExit);
}

// Runs the build on a thread with an 8 MiB stack, whatever the main thread's stack is.
manifest::AppManifest build_manifest_on_thread(
    const std::function<manifest::AppManifest()>& build) {
  // Filled only on the thread; the flag and message carry a throw back here, since an exception
  // does not cross threads.
  std::optional<manifest::AppManifest> manifest;
  bool panicked = false;
  std::optional<std::string> message;
  auto ran = platform::run_on_thread_and_wait(kManifestStack, kManifestThread, [&] {
    try {
      manifest.emplace(build());
    } catch (...) {
      panicked = true;
      message = shell::panic_message(std::current_exception());
    }
  });
  if (!ran) fatal("unable to create thread with 8MiB stack: " + ran.error().display());
  if (panicked) {
    std::fprintf(stderr, "thread '%s' panicked:\n%s\n", kManifestThread,
                 message ? message->c_str() : "(no message)");
    fatal("the generated application context panicked during its creation");
  }
  // Reached only when the thread ran and build() returned, so manifest is set.
  return std::move(*manifest);
}

}  // namespace

void run_app_with(std::function<manifest::AppManifest()> build_manifest,
                  std::function<void(shell::App&)> on_built) {
  // A write past a file-size limit must fail as an error (the sync reports it), not end the
  // process.
  std::signal(SIGXFSZ, SIG_IGN);
  auto builder = shell::AppBuilder::new_default();
  builder.plugin(shell::UpdaterPlugin());
  builder.invoke_handler(dispatch_command);
  auto manifest = build_manifest_on_thread(build_manifest);
  auto app = builder.build(std::move(manifest));
  if (!app) fatal("error while running the application: " + app.error());
  // on_built sees the built app before its run loop starts; run_app passes none.
  if (on_built) on_built(*app.value());
  std::fflush(nullptr);
  std::exit(app.value()->run());
}

void run_app() {
  // The default: the manifest from the embedded assets and no on_built hook.
  run_app_with([] { return manifest::build_app_manifest(manifest::embedded_assets()); });
}

}  // namespace tessarine::core
