#pragma once
// The GTK 3 + WebKitGTK backend: windows, web views, the application's URI scheme and the
// script-message channel. Every call here happens on the main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "manifest/manifest.h"
#include "shell/app.h"
#include "shell/gobject_ptr.h"
#include "shell/reload_backoff.h"
#include "shell/shell_core.h"

namespace tessarine::shell {

// The application's own URI scheme; a page is local content exactly when it comes from it.
inline constexpr const char* kAppScheme = "tessarine";
// The address of an asset path on that scheme ("index.html" -> "tessarine://localhost/index.html").
std::string app_url(std::string_view asset_path);
// Whether a page address is the application's own: its scheme with the host "localhost".
bool is_app_url(std::string_view url);
// Sets the web engine's environment for this process and the web processes it starts. Call it
// before GTK, WebKit or any other thread starts; a value already in the environment is kept.
void prepare_web_engine_environment();

class GtkBackend : public PageHost {
 public:
  static Result<std::unique_ptr<GtkBackend>> create(std::shared_ptr<ShellCore> core,
                                                    const ShellOptions& options);
  ~GtkBackend() override;
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  void evaluate(const std::string& webview_label, const std::string& script) override;
  int run();
  void quit(int code);

  GtkWindow* window(std::string_view label) const;
  WebKitWebView* webview(std::string_view label) const;
  const manifest::AppManifest& manifest() const { return core_->manifest(); }

 private:
  struct Window {
    std::string label;
    std::string start_url;        // the address the window was opened on
    GtkWidget* widget = nullptr;  // a toplevel, owned by GTK until destroyed
    GObjectPtr<WebKitUserContentManager> content;
    GObjectPtr<WebKitWebView> view;
    GtkBackend* backend = nullptr;
    std::vector<SignalConnection> signals;
    ReloadBackoff reload_backoff;  // after the web process ended
    guint reload = 0;              // the pending load of the page, if any
  };

  GtkBackend() = default;
  Result<Unit> create_window(const manifest::WindowSettings& settings);
  void on_message(Window& w, WebKitJavascriptResult* result);
  void on_web_process_ended(Window& w, WebKitWebProcessTerminationReason reason);
  void on_window_destroyed(Window& w);

  std::shared_ptr<ShellCore> core_;
  ShellOptions options_;
  GObjectPtr<WebKitWebsiteDataManager> data_;
  GObjectPtr<WebKitWebContext> context_;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
  size_t open_windows_ = 0;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<SignalConnection> signals_;
};

}  // namespace tessarine::shell
