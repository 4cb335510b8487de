#include "lib/run_app.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "lib/dispatch.h"
#include "manifest/manifest.h"
#include "shell/app.h"
#include "shell/runtime.h"
#include "shell/updater/plugin.h"

namespace tessarine::core {
namespace {

constexpr size_t kManifestStack = 8 * 1024 * 1024;
constexpr const char* kManifestThread = "app-manifest";
constexpr int kFatalExit = 101;

struct ManifestJob {
  std::function<manifest::AppManifest()> build;
  std::optional<manifest::AppManifest> manifest;
  bool panicked = false;
  std::optional<std::string> message;
};

void* build_on_thread(void* data) {
  auto* job = static_cast<ManifestJob*>(data);
  try {
    job->manifest.emplace(job->build());
  } catch (...) {
    job->panicked = true;
    job->message = shell::panic_message(std::current_exception());
  }
  return nullptr;
}

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::exit(kFatalExit);
}

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Runs the build on a thread with an 8 MiB stack, whatever the main thread's stack is.
manifest::AppManifest build_manifest_on_thread(std::function<manifest::AppManifest()> build) {
  ManifestJob job{std::move(build), std::nullopt, false, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kManifestStack);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, build_on_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack: " + os_error(rc));
  pthread_setname_np(thread, kManifestThread);
  pthread_join(thread, nullptr);
  if (job.panicked) {
    std::fprintf(stderr, "thread '%s' panicked:\n%s\n", kManifestThread,
                 job.message ? job.message->c_str() : "(no message)");
    fatal("the generated application context panicked during its creation");
  }
  return std::move(*job.manifest);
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
  auto manifest = build_manifest_on_thread(std::move(build_manifest));
  auto app = builder.build(std::move(manifest));
  if (!app) fatal("error while running the application: " + app.error());
  if (on_built) on_built(*app.value());
  std::fflush(nullptr);
  std::exit(app.value()->run());
}

void run_app() {
  run_app_with([] { return manifest::build_app_manifest(manifest::embedded_assets()); });
}

}  // namespace tessarine::core
