#include "shell/gtk_backend.h"

#include <cstdio>
#include <cstring>

#include "manifest/manifest.h"
#include "shell/mime.h"

namespace tessarine::shell {
namespace {

using manifest::WindowSettings;
using manifest::WindowUrl;

template <class F>
SignalConnection connect(gpointer instance, const char* signal, F callback, gpointer data) {
  gulong id = g_signal_connect(instance, signal, G_CALLBACK(callback), data);
  return SignalConnection(instance, id);
}

std::string window_url(const WindowUrl& url) {
  if (url.kind == WindowUrl::Kind::App) return app_url(url.value);
  return url.value;
}

// Serves the asset table on the application's scheme.
void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto core = static_cast<std::weak_ptr<ShellCore>*>(data)->lock();
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<manifest::ServedAsset> served;
  // Another host of the scheme is not the application: it gets none of its files.
  if (core && core->manifest().assets && uri && is_app_url(uri)) {
    served = manifest::serve_asset(*core->manifest().assets, path ? path : "");
  }
  if (!served) {
    GError* error = g_error_new(g_quark_from_static_string("tessarine-asset"), 404,
                                "asset not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = new std::vector<uint8_t>(std::move(served->bytes));
  GBytes* body = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(),
      [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, bytes);
  gsize size = g_bytes_get_size(body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  g_bytes_unref(body);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  std::string type(mime_type_for(served->key));
  if (type.starts_with("text/") || type == "application/json") type += "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // Scripts in the page see the response's headers only when they are set as such.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes them over
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::string data_folder(const char* base, const std::string& identifier) {
  char* p = g_build_filename(base, identifier.c_str(), nullptr);
  std::string s(p);
  g_free(p);
  return s;
}

// Addresses that WebKit loads without a response to decide on (about:, javascript: and the like)
// are refused where they are asked for.
bool loads_with_a_response(std::string_view uri) {
  for (std::string_view scheme : {"http:", "https:", "file:", "data:", "blob:"}) {
    if (uri.size() >= scheme.size() &&
        g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0) {
      return true;
    }
  }
  return false;
}

// The top page shows only the application's own content (or the address the window was opened
// on): a script, link, form, drop or new window that would take it elsewhere is refused and the
// page stays as it was. A message cannot say which frame sent it, and calls count as local by the
// top page's address: so only the application's own content may load into a frame below it.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
  const auto& start_url = *static_cast<const std::string*>(data);
  auto allowed = [&](const char* uri) { return uri && (is_app_url(uri) || start_url == uri); };
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (allowed(uri)) return FALSE;
      // WebKit does not say here which frame navigates. A frame's own load (type "other") may be
      // a frame below the page: it is decided at its response, which says.
      if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
          loads_with_a_response(uri)) {
        return FALSE;
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = webkit_uri_response_get_uri(
          webkit_response_policy_decision_get_response(response_decision));
      bool main = webkit_response_policy_decision_is_main_frame_main_resource(response_decision);
      if (uri != nullptr && (is_app_url(uri) || (main && start_url == uri))) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// A top-frame load that fails before its response (no server, unknown host, a failed TLS
// handshake) would put WebKit's error page in the window: the page stays as it was instead.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  bool refused = error->domain == WEBKIT_POLICY_ERROR ||
                 g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  if (!refused) std::fprintf(stderr, "tessarine: a load of %s failed: %s\n", uri, error->message);
  return TRUE;
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed or was killed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it used too much memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "it was ended";
  }
  return "unknown reason";
}

void set_icon(GtkWindow* window, const manifest::AppManifest& m) {
  if (!m.default_window_icon) return;
  const auto& icon = *m.default_window_icon;
  if (icon.rgba.size() < size_t{icon.width} * icon.height * 4) return;
  GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(pixels);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

void apply_geometry(GtkWindow* window, const WindowSettings& s) {
  gtk_window_set_default_size(window, static_cast<int>(s.width), static_cast<int>(s.height));
  GdkGeometry hints{};
  int mask = 0;
  if (s.minWidth || s.minHeight) {
    hints.min_width = static_cast<int>(s.minWidth.value_or(0));
    hints.min_height = static_cast<int>(s.minHeight.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (s.maxWidth || s.maxHeight) {
    hints.max_width = static_cast<int>(s.maxWidth.value_or(G_MAXINT));
    hints.max_height = static_cast<int>(s.maxHeight.value_or(G_MAXINT));
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask)
    gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  if (s.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  } else if (s.x && s.y) {
    gtk_window_move(window, static_cast<int>(*s.x), static_cast<int>(*s.y));
  }
}

#ifdef TESSARINE_AUTOMATION
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkBackend*>(data)->webview("main");
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  const auto& m = backend->manifest();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, m.settings.product_name.value_or(m.package.name).c_str());
  const auto& v = m.package.version;
  webkit_application_info_set_version(info, v.major, v.minor, v.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), backend);
}
#endif

}  // namespace

std::string app_url(std::string_view asset_path) {
  std::string s = std::string(kAppScheme) + "://localhost";
  if (!asset_path.starts_with("/")) s += "/";
  s += asset_path;
  return s;
}

bool is_app_url(std::string_view url) {
  // Another host of the scheme is another origin, with storage of its own: not the application.
  const std::string_view scheme = kAppScheme;
  const std::string_view authority = "://localhost";
  if (url.size() < scheme.size() + authority.size()) return false;
  if (g_ascii_strncasecmp(url.data(), scheme.data(), scheme.size()) != 0) return false;
  if (url.substr(scheme.size(), authority.size()) != authority) return false;
  std::string_view rest = url.substr(scheme.size() + authority.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

void prepare_web_engine_environment() {
  // The view paints on the CPU (see the hardware-acceleration policy below): WebKit's DMA-BUF
  // renderer would still set up GPU buffer sharing in the window's process, unused (~6 MiB).
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // The page's scripts are a small form's: the interpreter runs them without a visible delay, and
  // no process keeps JIT code and its thunks (~3 MiB over the three processes).
  g_setenv("JSC_useJIT", "false", FALSE);
  // With hardware acceleration off, WebKit still paints its tiles through Skia's GPU path (on
  // Mesa's software rasteriser where there is no GPU). On the CPU the small form paints as
  // quickly, without GPU painting's contexts and buffers in the processes.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

Result<std::unique_ptr<GtkBackend>> GtkBackend::create(std::shared_ptr<ShellCore> core,
                                                       const ShellOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return err("unable to initialise GTK: no display could be opened");
  }
  std::unique_ptr<GtkBackend> b(new GtkBackend());
  b->core_ = std::move(core);
  b->options_ = options;
  const auto& m = b->core_->manifest();

  // The page's local storage lives in the application's own folder and outlasts the window.
  std::string data_dir = data_folder(g_get_user_data_dir(), m.settings.identifier);
  std::string cache_dir = data_folder(g_get_user_cache_dir(), m.settings.identifier);
  b->data_ = GObjectPtr<WebKitWebsiteDataManager>(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                   "base-cache-directory", cache_dir.c_str(), nullptr)));
  b->context_ = GObjectPtr<WebKitWebContext>(
      webkit_web_context_new_with_website_data_manager(b->data_.get()));
  // The page is one small local form: no cache of other pages' resources to keep.
  webkit_web_context_set_cache_model(b->context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(
      b->context_.get(), kAppScheme, serve_request, new std::weak_ptr<ShellCore>(b->core_),
      [](gpointer p) { delete static_cast<std::weak_ptr<ShellCore>*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(b->context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

#ifdef TESSARINE_AUTOMATION
  if (options.automation) {
    webkit_web_context_set_automation_allowed(b->context_.get(), TRUE);
    b->signals_.push_back(
        connect(b->context_.get(), "automation-started", on_automation_started, b.get()));
  }
#endif

  b->loop_ = g_main_loop_new(nullptr, FALSE);
  b->core_->attach(b.get());
  for (const auto& w : m.settings.app.windows) {
    if (!w.create) continue;
    auto made = b->create_window(w);
    if (!made) return err(std::move(made.error()));
  }
  return b;
}

Result<Unit> GtkBackend::create_window(const WindowSettings& s) {
  for (const auto& w : windows_) {
    if (w->label == s.label) return err("a window labelled `" + s.label + "` already exists");
  }
  auto w = std::make_unique<Window>();
  w->label = s.label;
  w->backend = this;
  const auto& m = core_->manifest();

  w->content = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
  if (m.bridge_scripts) {
    for (auto script : *m.bridge_scripts) {
      std::string text(script);
      WebKitUserScript* us =
          webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(w->content.get(), us);
      webkit_user_script_unref(us);
    }
  }
  webkit_user_content_manager_register_script_message_handler(w->content.get(), "tessarine");
  Window* raw = w.get();
  w->signals.push_back(connect(
      w->content.get(), "script-message-received::tessarine",
      +[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer data) {
        auto* win = static_cast<Window*>(data);
        win->backend->on_message(*win, r);
      },
      raw));

  bool automation = false;
#ifdef TESSARINE_AUTOMATION
  automation = options_.automation && s.label == "main";
#endif
  GtkWidget* view_widget = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                   w->content.get(), "is-controlled-by-automation", automation, nullptr));
  w->view = GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(view_widget)));

  WebKitSettings* settings = webkit_web_view_get_settings(w->view.get());
  webkit_settings_set_enable_javascript(settings, !s.javascriptDisabled);
  // A still form needs no GPU compositing: painted on the CPU, the web process and the window
  // load no graphics driver of their own for it.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (s.devtools.value_or(false)) webkit_settings_set_enable_developer_extras(settings, TRUE);
  if (s.userAgent) webkit_settings_set_user_agent(settings, s.userAgent->c_str());

  w->start_url = window_url(s.url);
  w->signals.push_back(connect(w->view.get(), "decide-policy", decide_policy, &raw->start_url));
  // The application has one window: a page opens no other.
  w->signals.push_back(connect(
      w->view.get(), "create",
      +[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; },
      nullptr));
  // A file or link dropped onto the window would be loaded as the page: the view takes no drops.
  gtk_drag_dest_unset(view_widget);
  w->signals.push_back(connect(
      w->view.get(), "load-changed",
      +[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* win = static_cast<Window*>(data);
        if (event == WEBKIT_LOAD_COMMITTED) win->backend->core_->page_changed(win->label);
      },
      raw));
  w->signals.push_back(connect(w->view.get(), "load-failed", on_load_failed, nullptr));
  w->signals.push_back(connect(
      w->view.get(), "web-process-terminated",
      +[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* win = static_cast<Window*>(data);
        win->backend->on_web_process_ended(*win, reason);
      },
      raw));

  w->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w->widget);
  gtk_window_set_title(window, s.title.c_str());
  gtk_window_set_resizable(window, s.resizable);
  gtk_window_set_decorated(window, s.decorations);
  gtk_window_set_deletable(window, s.closable);
  gtk_window_set_keep_above(window, s.alwaysOnTop);
  gtk_window_set_keep_below(window, s.alwaysOnBottom);
  gtk_window_set_skip_taskbar_hint(window, s.skipTaskbar);
  gtk_window_set_accept_focus(window, s.focusable);
  gtk_window_set_focus_on_map(window, s.focus);
  set_icon(window, m);
  apply_geometry(window, s);
  gtk_container_add(GTK_CONTAINER(window), view_widget);
  w->signals.push_back(connect(
      w->widget, "destroy",
      +[](GtkWidget*, gpointer data) {
        auto* win = static_cast<Window*>(data);
        win->backend->on_window_destroyed(*win);
      },
      raw));
  ++open_windows_;

  webkit_web_view_load_uri(w->view.get(), w->start_url.c_str());
  if (s.maximized) gtk_window_maximize(window);
  if (s.fullscreen) gtk_window_fullscreen(window);
  if (s.visible) {
    gtk_widget_show_all(w->widget);
    if (s.focus) gtk_window_present(window);
  } else {
    gtk_widget_show(view_widget);
  }
  windows_.push_back(std::move(w));
  return Unit{};
}

void GtkBackend::on_message(Window& w, WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  const char* uri = webkit_web_view_get_uri(w.view.get());
  PageContext page;
  page.window_label = w.label;
  page.webview_label = w.label;
  page.origin.url = uri ? uri : "";
  page.origin.local = is_app_url(page.origin.url);
  std::string message(text);
  g_free(text);
  core_->handle_message(page, message);
}

void GtkBackend::on_web_process_ended(Window& w, WebKitWebProcessTerminationReason reason) {
  // The ended page's calls in flight are dropped, as for a replaced document.
  core_->page_changed(w.label);
  auto wait = w.reload_backoff.next_wait(ReloadBackoff::Clock::now());
  std::fprintf(stderr,
               "tessarine: the page's web process ended (%s); loading the page again in %lld ms\n",
               termination_text(reason), static_cast<long long>(wait.count()));
  if (w.reload) g_source_remove(w.reload);
  w.reload = g_timeout_add(
      static_cast<guint>(wait.count()),
      +[](gpointer data) -> gboolean {
        auto* win = static_cast<Window*>(data);
        win->reload = 0;
        webkit_web_view_load_uri(win->view.get(), win->start_url.c_str());
        return G_SOURCE_REMOVE;
      },
      &w);
}

void GtkBackend::on_window_destroyed(Window& w) {
  w.signals.clear();
  if (w.reload) g_source_remove(w.reload);
  w.reload = 0;
  w.widget = nullptr;
  if (open_windows_ > 0 && --open_windows_ == 0) quit(exit_code_);
}

void GtkBackend::evaluate(const std::string& webview_label, const std::string& script) {
  WebKitWebView* view = webview(webview_label);
  if (!view) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

int GtkBackend::run() {
  if (open_windows_ > 0) g_main_loop_run(loop_);
  return exit_code_;
}

void GtkBackend::quit(int code) {
  exit_code_ = code;
  if (loop_ && g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
}

GtkWindow* GtkBackend::window(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w->label == label && w->widget) return GTK_WINDOW(w->widget);
  }
  return nullptr;
}

WebKitWebView* GtkBackend::webview(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w->label == label) return w->view.get();
  }
  return nullptr;
}

GtkBackend::~GtkBackend() {
  core_->attach(nullptr);
  signals_.clear();
  for (auto& w : windows_) {
    // Handlers go first, so nothing calls back while the window is torn down.
    w->signals.clear();
    if (w->reload) g_source_remove(w->reload);
    w->reload = 0;
    if (w->content) {
      webkit_user_content_manager_unregister_script_message_handler(w->content.get(), "tessarine");
    }
    if (w->widget) gtk_widget_destroy(w->widget);
    w->widget = nullptr;
  }
  windows_.clear();
  if (loop_) g_main_loop_unref(loop_);
}

}  // namespace tessarine::shell
