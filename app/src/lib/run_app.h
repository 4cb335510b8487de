#pragma once
// Start-up: the manifest on its own thread, the shell built from it, the event loop run.
#include <functional>

namespace tessarine::manifest {
struct AppManifest;
}

namespace tessarine::core {

// Never returns: the event loop's end ends the process with its exit code.
[[noreturn]] void run_app();

// The same start-up with the manifest made by `build_manifest` (tests give one that fails).
[[noreturn]] void run_app_with(std::function<manifest::AppManifest()> build_manifest);

}  // namespace tessarine::core
