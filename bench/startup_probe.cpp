// The real start-up (manifest thread, shell, window, page from the asset table) with one
// addition: it prints "loaded" and ends when the page's load has finished, or with `--stay`
// goes on running, for a measure of the loaded window.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/run_app.h"
#include "manifest/manifest.h"
#include "shell/app.h"
#include "shell/gtk_backend.h"

namespace {
bool stay = false;
}

int main(int argc, char** argv) {
  stay = argc > 1 && std::strcmp(argv[1], "--stay") == 0;
  tessarine::core::run_app_with(
      [] {
        return tessarine::manifest::build_app_manifest(tessarine::manifest::embedded_assets());
      },
      [](tessarine::shell::App& app) {
        g_signal_connect(app.backend().webview("main"), "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                           if (event != WEBKIT_LOAD_FINISHED) return;
                           std::printf("loaded\n");
                           std::fflush(stdout);
                           if (!stay) std::_Exit(0);
                         }),
                         nullptr);
      });
}
