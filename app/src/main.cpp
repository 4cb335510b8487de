/*
 * Hands control straight to run_app, which never returns to main.
 */
#include "lib/run_app.h"

namespace {
[[noreturn]] void app_main() {
  tessarine::core::run_app();
}
}  // namespace

int main() {
  app_main();
}
