// The baseline: a bare WebKitGTK window of the same size loading the same page from a file,
// with WebKitGTK's default settings, or with `--paint-on-cpu` painting as the program does. A
// stand-in for the page bridge answers every call with null, so the page's script runs its
// start as in the program. Prints "loaded" and ends when the page's load has finished, or with
// `--stay` goes on running.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool stay = false;

constexpr const char* kBridgeStandIn = R"(
  window.__TESSARINE__ = {
    core: { invoke: async () => null },
    event: { listen: async () => async () => {} },
    app: { getVersion: async () => "0.0.0" },
  };)";

}  // namespace

int main(int argc, char** argv) {
  bool cpu = false;
  const char* page = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stay") == 0) {
      stay = true;
    } else if (std::strcmp(argv[i], "--paint-on-cpu") == 0) {
      cpu = true;
    } else if (!page) {
      page = argv[i];
    } else {
      page = nullptr;
      break;
    }
  }
  if (!page) {
    std::fprintf(stderr,
                 "usage: startup_baseline [--paint-on-cpu] [--stay] <file:// address of the "
                 "page>\n");
    return 2;
  }
  // As the program paints: no GPU compositing, and Skia's tiles on the CPU.
  if (cpu) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", TRUE);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 620, 520);
  gtk_window_set_title(GTK_WINDOW(window), "startup baseline");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeStandIn, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  if (cpu) {
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     std::printf("loaded\n");
                     std::fflush(stdout);
                     if (!stay) std::_Exit(0);
                   }),
                   nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page);
  gtk_widget_show_all(window);
  gtk_main();
  return 1;
}
