#pragma once
// Start-up: the manifest on its own thread, the shell built from it, the event loop run.
#include <functional>

namespace tessarine::manifest {
struct AppManifest;
}
namespace tessarine::shell {
class App;
}

namespace tessarine::core {

// Never returns: the event loop's end ends the process with its exit code.
[[noreturn]] void run_app();

// The same start-up with the manifest made by `build_manifest` (tests give one that fails);
// `on_built`, when given, sees the application just before its event loop runs (benchmarks).
[[noreturn]] void run_app_with(std::function<manifest::AppManifest()> build_manifest,
                               std::function<void(shell::App&)> on_built = {});

}  // namespace tessarine::core
