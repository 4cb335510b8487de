// Start-up with a manifest build that throws: the process must end with 101 and open no window.
#include <stdexcept>

#include "lib/run_app.h"
#include "manifest/manifest.h"

int main() {
  tessarine::core::run_app_with([]() -> tessarine::manifest::AppManifest {
    throw std::runtime_error(
        "called `Result::unwrap()` on an `Err` value: the version does not parse");
  });
}
