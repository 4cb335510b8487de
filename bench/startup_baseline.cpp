// The baseline: a bare WebKitGTK window of the same size loading the same HTML from a file.
// Prints "loaded" and ends when the page's load has finished, or with `--stay` goes on running.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
bool stay = false;
}

int main(int argc, char** argv) {
  stay = argc == 3 && std::strcmp(argv[2], "--stay") == 0;
  if (argc != 2 && !stay) {
    std::fprintf(stderr, "usage: startup_baseline <file:// address of the page> [--stay]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 620, 520);
  gtk_window_set_title(GTK_WINDOW(window), "startup baseline");
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     std::printf("loaded\n");
                     std::fflush(stdout);
                     if (!stay) std::_Exit(0);
                   }),
                   nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 1;
}
