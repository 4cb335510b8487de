// The real shell under Xvfb: a window built from the manifest, pages served from the
// application's scheme, the bridge, events and the access authority at work.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "lib/dispatch.h"
#include "manifest/bridge_scripts.h"
#include "manifest/manifest.h"
#include "shell/app.h"
#include "shell/gtk_backend.h"
#include "test_asset_fixture.h"
#include "test_files.h"

namespace tessarine::shell {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Drives the real shell on a GTK display. Each ShellWindow test builds an App from a manifest
// whose first window is changed by Options, pumps the GLib main loop until the web view has
// loaded, and then runs page scripts through try_js, run_js and invoke. It checks the window, the
// pages served from the scheme, bridge answers, events and refused calls. Calls reach
// ShellWindow::handle before core::dispatch_command, and handled_ counts each one, which lets
// tests show that a refused caller never got that far. The helpers start loopback HTTP servers,
// find a closed port and list the web processes. main gives every run private data folders before
// GTK starts.
std::string read_fixture(const std::string& name) {
  return testing::read_file(fs::path(TESSARINE_SHELL_FIXTURES) / name);
}

// Built once and kept for the whole run; the static owns the table, so the returned reference
// stays valid across tests.
const manifest::AssetTable& fixture_assets() {
  static auto table = testing::make_table({
      {"/index.html", read_fixture("index.html")},
      {"/data.json", read_fixture("data.json")},
      {"/style.css", read_fixture("style.css")},
  });
  return table->table;
}

// Pumps the main loop until `done` holds or the limit passes.
template <class F>
bool pump_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  // Each pass runs at most one main-loop iteration without blocking, then sleeps 1 ms. The
  // deadline is checked only at the start of each pass, so a slow iteration can run past it by one
  // pass.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The outcome of one page script: finished stays false if the limit passed first, and error holds
// WebKit's message when the script threw.
struct ScriptRun {
  bool finished = false;
  std::string json_text;
  std::string error;
};

// Runs the body of an async function in the page, waiting at most `limit` for it.
ScriptRun try_js(WebKitWebView* view, const std::string& body,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  // The callback can run after try_js has returned, so the result lives in a shared_ptr. A heap
  // copy of that pointer goes to WebKit as user data, and the callback deletes it.
  auto done = std::make_shared<ScriptRun>();
  auto* holder = new std::shared_ptr<ScriptRun>(done);
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Owned here: a script given up on by its caller still finishes into it.
        std::unique_ptr<std::shared_ptr<ScriptRun>> d(
            static_cast<std::shared_ptr<ScriptRun>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          (*d)->error = error->message;
          g_error_free(error);
        } else {
          // An undefined result produces no JSON text, so it is recorded as "null" to keep
          // json_text parseable.
          char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          (*d)->json_text = text ? text : "null";
          g_free(text);
          g_object_unref(value);
        }
        (*d)->finished = true;
      },
      holder);
  pump_until([&] { return done->finished; }, limit);
  // Returns a copy, so a callback that arrives late writes only into the shared object, never into
  // what the caller already holds.
  return *done;
}

// Runs the body of an async function in the page; its value comes back as JSON.
json run_js(WebKitWebView* view, const std::string& body) {
  ScriptRun done = try_js(view, body);
  EXPECT_TRUE(done.finished) << "script did not finish: " << body;
  EXPECT_EQ(done.error, "") << body;
  // A script that did not finish, or that threw, leaves json_text empty and gives a null json
  // instead of a parse error.
  return done.json_text.empty() ? json() : json::parse(done.json_text);
}

// A page call through the bridge: {"ok": true, "value": …} or {"ok": false, "error": …}.
json invoke(WebKitWebView* view, const std::string& command, const std::string& args_js = "{}") {
  // Dumping the name as JSON puts it into the script as a quoted string literal. The catch turns a
  // rejection into an object, so every call returns one of the two shapes. undefined becomes null
  // so the "value" key survives the conversion to JSON.
  return run_js(view, "try { const v = await window.__TESSARINE__.core.invoke(" +
                          json(command).dump() + ", " + args_js +
                          "); return {ok: true, value: v === undefined ? null : v}; }"
                          " catch (e) { return {ok: false, error: e}; }");
}

// An HTTP server on a free loopback port, serving until the object goes.
class Serving {
 public:
  explicit Serving(httplib::Server& server) : server_(server) {
    // Binding happens before the thread starts, so port() is known once the constructor returns.
    // httplib gives -1 on failure, which the tests check with ASSERT_GT.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Serving() {
    // stop() makes listen_after_bind return, so the join below can finish.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server& server_;
  int port_ = -1;
  std::thread thread_;
};

// A loopback port that nothing listens on: bound, then let go.
int closed_port() {
  // Port 0 in the address asks the kernel for any free port, and getsockname reads which one it
  // picked. Nothing ever listens, so connections to it are refused. The result is -1 when bind or
  // getsockname fails.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

// Whether a name lookup here fails without leaving the machine: no route goes beyond loopback
// (the test runs in a network namespace of its own), so the resolver is never reached.
bool lookups_stay_local() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(53);
  inet_pton(AF_INET, "192.0.2.1", &a.sin_addr);
  // A UDP connect sends no packet; it only picks a route. It therefore fails at once when no route
  // leads off the machine, and the port is the DNS one.
  bool unreachable = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  close(fd);
  return unreachable;
}

// The pids of this process's WebKit web processes.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only numeric entries in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = testing::read_file(entry.path() / "stat");
    // The stat line is parsed after the last ')', because the command name in parentheses may
    // itself hold spaces or parentheses. After it come the state, which is skipped, and then the
    // parent pid.
    auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    pid_t parent = 0;
    if (sscanf(stat.c_str() + close_paren + 1, " %*c %d", &parent) != 1 || parent != getpid())
      continue;
    // The kernel cuts command names to 15 characters, so "WebKitWebProcess" appears without its
    // final letter.
    if (stat.find("(WebKitWebProces") != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// A new document would see an old document's answer through the bridge's table if it came in:
// this keeps any such answer in window.stolen.
constexpr const char* kCatchStrayAnswers = R"(
  const get = Map.prototype.get;
  window.stolen = [];
  Map.prototype.get = function (key) {
    const found = get.call(this, key);
    return found !== undefined ? found : { settle: (v) => window.stolen.push(v), other: 0 };
  };
  return true;)";

// A table without "/index.html": nothing to fall back on.
const manifest::AssetTable& assets_without_index() {
  // Only "/page.html" exists, so serve_asset has no fallback and any miss fails.
  static auto table = testing::make_table({{"/page.html", read_fixture("index.html")}});
  return table->table;
}

// Changes applied to the manifest's first window. external_url is applied after page, so it wins
// when both are set, and assets defaults to fixture_assets().
struct Options {
  std::string label = "main";
  std::optional<std::string> external_url;
  const manifest::AssetTable* assets = nullptr;
  std::optional<std::string> page;
};

class ShellWindow : public ::testing::Test {
 protected:
  void start(Options o = {}) {
    auto m = manifest::build_app_manifest(o.assets ? *o.assets : fixture_assets());
    auto& w = m.settings.app.windows.at(0);
    w.label = o.label;
    if (o.page) w.url = {manifest::WindowUrl::Kind::App, *o.page};
    if (o.external_url) w.url = {manifest::WindowUrl::Kind::External, *o.external_url};
    // The handler captures this, which stays valid because app_ is a member and is destroyed with
    // the fixture.
    auto built = AppBuilder::new_default()
                     .invoke_handler([this](Invoke call) { return handle(std::move(call)); })
                     .build(std::move(m));
    ASSERT_TRUE(built.ok()) << built.error();
    app_ = std::move(built.value());
    label_ = o.label;
    // start returns only once a view exists, is not loading and has an address, so tests can run
    // scripts right away.
    ASSERT_TRUE(pump_until([&] {
      auto* v = view();
      return v && !webkit_web_view_is_loading(v) && webkit_web_view_get_uri(v);
    }));
  }
  void TearDown() override {
    // The app is dropped first, then pending events are drained for up to 200 ms, so callbacks
    // queued by the teardown run before the next test.
    app_.reset();
    pump_until([] { return !g_main_context_pending(nullptr); }, std::chrono::milliseconds(200));
  }

  // Test commands beside the application's own.
  bool handle(Invoke call) {
    // Counted before the name is looked at, so handled_ counts every call that reached the handler
    // at all, known command or not.
    ++handled_;
    const auto& name = call.message.command;
    if (name == "echo") {
      call.resolver.resolve(std::get<json>(call.message.payload));
      return true;
    }
    if (name == "answer_later") {
      // The resolver is copied into a detached thread to show that an answer may come from off the
      // main thread. The second resolve checks that only the first answer reaches the page.
      std::thread([r = call.resolver]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        r.resolve("from another thread");
        r.resolve("a second answer is dropped");
      }).detach();
      return true;
    }
    if (name == "answer_in_a_second") {
      // Answers after one second, which lets tests reload or end the page while the call is still
      // pending.
      std::thread([r = call.resolver]() mutable {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        r.resolve("late");
      }).detach();
      return true;
    }
    if (name == "emit") {
      auto app = call.app;
      auto payload = std::get<json>(call.message.payload);
      // emit runs off the main thread, and its return value becomes the answer to the call.
      std::thread([app, payload, r = call.resolver]() mutable {
        r.resolve(app->emit(payload.at("event"), payload.at("payload")));
      }).detach();
      return true;
    }
    // Anything else goes to the application's own commands.
    return core::dispatch_command(std::move(call));
  }

  // Gives null before start and after app_.reset(); the wait in start relies on this.
  WebKitWebView* view() { return app_ ? app_->backend().webview(label_) : nullptr; }
  // Unlike view(), this needs app_ to be set.
  GtkWindow* window() { return app_->backend().window(label_); }

  std::unique_ptr<App> app_;
  std::string label_;
  // Atomic so the count can be written and read from different threads.
  std::atomic<int> handled_{0};
};

TEST_F(ShellWindow, WindowFollowsTheSettings) {
  start();
  GtkWindow* w = window();
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(gtk_window_get_title(w), "Orvane Keltor Tessarine");
  // The size is read only after the window is mapped, so it is the size of the shown window.
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); }));
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  EXPECT_EQ(width, 620);
  EXPECT_EQ(height, 520);
  EXPECT_TRUE(gtk_window_get_resizable(w));
  EXPECT_TRUE(gtk_window_get_decorated(w));
  GtkWindowPosition position;
  g_object_get(w, "window-position", &position, nullptr);
  EXPECT_EQ(position, GTK_WIN_POS_NONE);
  GdkPixbuf* icon = gtk_window_get_icon(w);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
  // Focus may land on the window or on the view inside it; either one passes.
  EXPECT_TRUE(pump_until(
      [&] { return gtk_window_is_active(w) || gtk_widget_has_focus(GTK_WIDGET(view())); }));
}

TEST_F(ShellWindow, TheViewTakesNoDrops) {
  // WebKit would load a file or link dropped onto the view as the page.
  start();
  EXPECT_EQ(gtk_drag_dest_get_target_list(GTK_WIDGET(view())), nullptr);
}

TEST_F(ShellWindow, AnswersGoOnlyToTheDocumentThatCalled) {
  start();
  // The call is started and not awaited, then the page reloads, so the answer arrives after a new
  // document exists. The 1.5 s wait outlasts the one-second delay of answer_in_a_second, and
  // stolen stays empty only if that answer never reached the new document.
  run_js(view(), "window.__TESSARINE__.core.invoke('answer_in_a_second'); return true;");
  webkit_web_view_reload(view());
  ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view()); }));
  run_js(view(), kCatchStrayAnswers);
  pump_until([] { return false; }, std::chrono::milliseconds(1500));
  EXPECT_EQ(run_js(view(), "return window.stolen;"), json::array());
}

TEST_F(ShellWindow, PageComesFromTheApplicationScheme) {
  start();
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "tessarine://localhost/index.html");
  EXPECT_EQ(run_js(view(), "return document.title;"), "Shell fixture");
  EXPECT_EQ(run_js(view(), "return document.getElementById('text').textContent;"),
            "Ellipsis… and dash — in UTF-8");
  // Media types by extension; an unknown path falls back to the page.
  auto fetched = run_js(view(), R"(
    const out = {};
    for (const p of ['/data.json', '/style.css', '/index.html', '/no/such/file']) {
      const r = await fetch(p);
      out[p] = {status: r.status, type: r.headers.get('content-type'), text: await r.text()};
    }
    return out;)");
  // Text responses get "; charset=utf-8" after the extension's media type. "/no/such/file" gets
  // index.html's exact bytes through the fallback.
  EXPECT_EQ(fetched["/data.json"]["type"], "application/json; charset=utf-8");
  EXPECT_EQ(fetched["/data.json"]["text"], "{\"fixture\":true}\n");
  EXPECT_EQ(fetched["/style.css"]["type"], "text/css; charset=utf-8");
  EXPECT_EQ(fetched["/index.html"]["type"], "text/html; charset=utf-8");
  EXPECT_EQ(fetched["/no/such/file"]["text"], read_fixture("index.html"));
}

TEST_F(ShellWindow, AMissWithNothingToFallBackOnIsAnError) {
  start({.label = "main",
         .external_url = std::nullopt,
         .assets = &assets_without_index(),
         .page = "page.html"});
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "tessarine://localhost/page.html");
  EXPECT_EQ(run_js(view(), "return document.title;"), "Shell fixture");
  // "page" finds "/page.html"; "/missing" finds nothing at all.
  EXPECT_EQ(run_js(view(), R"(
    const out = [];
    for (const p of ['/page', '/missing']) {
      try { out.push((await fetch(p)).status); } catch (e) { out.push('failed'); }
    }
    return out;)"),
            json({200, "failed"}));
}

TEST_F(ShellWindow, BridgeRoundTrips) {
  start();
  EXPECT_EQ(invoke(view(), "echo", "{a: 1, b: 'x', c: [true, null]}"),
            json({{"ok", true}, {"value", {{"a", 1}, {"b", "x"}, {"c", {true, nullptr}}}}}));
  EXPECT_EQ(invoke(view(), "answer_later"), json({{"ok", true}, {"value", "from another thread"}}));
  // Text the page cannot write as UTF-8 still makes a call, and gets an answer.
  EXPECT_EQ(invoke(view(), "echo", "{p: 'a\\ud800'}"),
            json({{"ok", true}, {"value", {{"p", "a\xEF\xBF\xBD"}}}}));
  // 200 nested arrays go past the bridge's depth limit, so the call fails, yet the page still gets
  // an answer.
  EXPECT_EQ(invoke(view(), "echo", "JSON.parse('['.repeat(200) + ']'.repeat(200))")["ok"], false);
  EXPECT_EQ(run_js(view(), "return await window.__TESSARINE__.app.getVersion();"), "0.4.0");
  EXPECT_EQ(invoke(view(), "plugin:app|name")["value"], "Orvane Keltor Tessarine");
  EXPECT_EQ(invoke(view(), "plugin:app|identifier")["value"], "com.orvanekeltor.tessarine");
  EXPECT_EQ(invoke(view(), "plugin:app|tessarine_version")["value"], "0.4.0");
  // Lookup is case-sensitive, and an unknown name gets "Command <name> not found".
  EXPECT_EQ(invoke(view(), "nope"), json({{"ok", false}, {"error", "Command nope not found"}}));
  EXPECT_EQ(invoke(view(), "Sync"), json({{"ok", false}, {"error", "Command Sync not found"}}));
  // Granted but not built in: the same answer.
  EXPECT_EQ(invoke(view(), "plugin:updater|check"),
            json({{"ok", false}, {"error", "Command plugin:updater|check not found"}}));
}

TEST_F(ShellWindow, RawBytesReachTheArgumentReader) {
  start();
  const std::string error =
      "invalid args `path` for command `validate_path`: command validate_path expected a value "
      "for key path but the IPC call used a bytes payload";
  // Every kind of bytes payload, an empty buffer included, fails with the same text, because
  // validate_path reads its "path" key only from a JSON object.
  for (const char* bytes : {"new Uint8Array([1, 2, 3])", "new Uint8Array([]).buffer",
                            "new TextEncoder().encode('/tmp')"}) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(invoke(view(), "validate_path", bytes), json({{"ok", false}, {"error", error}}));
  }
  // The same command with an object payload runs.
  EXPECT_EQ(invoke(view(), "validate_path", "{path: '/nonexistent-folder-for-test'}"),
            json({{"ok", true}, {"value", false}}));
}

TEST_F(ShellWindow, EventsReachListenersUntilTheyUnlisten) {
  start();
  // emit runs on another thread, so each 100 ms pause gives the event time to reach the page
  // before seen is counted. before must be 1 because "other" has no listener, and after stays 1
  // because the listener was removed.
  auto got = run_js(view(), R"(
    const seen = [];
    const bridge = window.__TESSARINE__;
    const unlisten = await bridge.event.listen('update-progress', (e) => seen.push(e));
    await bridge.core.invoke('emit', {event: 'update-progress',
                                      payload: {downloaded: 3, total: 10}});
    await bridge.core.invoke('emit', {event: 'other', payload: 1});
    await new Promise((r) => setTimeout(r, 100));
    const before = seen.length;
    await unlisten();
    await bridge.core.invoke('emit', {event: 'update-progress', payload: {downloaded: 8}});
    await new Promise((r) => setTimeout(r, 100));
    return {seen, before, after: seen.length};)");
  ASSERT_EQ(got["before"], 1) << got.dump();
  EXPECT_EQ(got["after"], 1);
  EXPECT_EQ(got["seen"][0]["event"], "update-progress");
  EXPECT_TRUE(got["seen"][0]["id"].is_number());
  EXPECT_EQ(got["seen"][0]["payload"], json({{"downloaded", 3}, {"total", 10}}));
  // The page's own emit reaches its listeners too.
  auto own = run_js(view(), R"(
    let payload;
    await window.__TESSARINE__.event.listen('from-page', (e) => { payload = e.payload; });
    await window.__TESSARINE__.event.emit('from-page', {x: 1});
    await new Promise((r) => setTimeout(r, 100));
    return payload;)");
  EXPECT_EQ(own, json({{"x", 1}}));
}

TEST_F(ShellWindow, OnlyGrantedBuiltInsRun) {
  start();
  for (const char* command :
       {"plugin:window|close", "plugin:app|app_hide", "plugin:webview|create_webview",
        "plugin:window|set_title", "plugin:nothing|at_all"}) {
    SCOPED_TRACE(command);
    // not_allowed_text gives the refusal message for a command and window label. The close command
    // in the list must be refused without the window closing.
    auto r = invoke(view(), command);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], not_allowed_text(command, "main"));
  }
  EXPECT_NE(window(), nullptr) << "a refused close must not close the window";
}

TEST_F(ShellWindow, AnotherWindowLabelGetsNoBuiltIn) {
  // Only the label differs from the default window, and that alone removes every built-in, while
  // the application's commands stay reachable.
  start({.label = "main2", .external_url = std::nullopt, .assets = nullptr, .page = std::nullopt});
  for (const char* command : {"plugin:app|version", "plugin:event|listen"}) {
    SCOPED_TRACE(command);
    auto r = invoke(view(), command, "{event: 'x', handler: 1}");
    EXPECT_EQ(r["error"], not_allowed_text(command, "main2"));
  }
  // Local content still reaches the application's commands.
  EXPECT_EQ(invoke(view(), "echo", "{a: 2}"), json({{"ok", true}, {"value", {{"a", 2}}}}));
}

TEST_F(ShellWindow, ARemotePageCallsNothing) {
  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>remote</title><p>remote page</p>", "text/html");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  start({.label = "main",
         .external_url = "http://127.0.0.1:" + std::to_string(port) + "/",
         .assets = nullptr,
         .page = std::nullopt});
  EXPECT_EQ(run_js(view(), "return document.title;"), "remote");
  // Taken after the page has loaded, so only the calls below are counted.
  int handled_before = handled_;
  for (const char* command :
       {"plugin:app|version", "plugin:event|listen", "echo", "sync", "detect_wow"}) {
    SCOPED_TRACE(command);
    auto r = invoke(view(), command);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], not_allowed_text(command, "main"));
  }
  EXPECT_EQ(handled_, handled_before) << "a remote call reached the command handler";
  server.stop();
  serving.join();
}

TEST_F(ShellWindow, ARemoteFrameInALocalPageCallsNothing) {
  // The frame skips the bridge and posts straight to the channel, as hostile content would.
  std::atomic<int> frame_requests{0};
  httplib::Server server;
  server.Get("/frame", [&](const httplib::Request&, httplib::Response& res) {
    ++frame_requests;
    res.set_content(R"(<!doctype html><script>
      const call = JSON.stringify({cmd: 'echo', callback: 1, error: 2, headers: {}, payload: {}});
      for (let i = 0; i < 20; ++i) window.webkit.messageHandlers.tessarine.postMessage(call);
    </script>)",
                    "text/html");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string frame = "http://127.0.0.1:" + std::to_string(port) + "/frame";
  auto table =
      testing::make_table({{"/index.html", "<!doctype html><title>host</title><iframe src=\"" +
                                               frame + "\"></iframe>"}});
  start({.label = "main",
         .external_url = std::nullopt,
         .assets = &table->table,
         .page = std::nullopt});
  // frame_requests shows the frame was loaded before the 1.5 s wait for any of its posts to land.
  // handled_ must still be 0, because the host page has made no call yet.
  ASSERT_TRUE(pump_until([&] { return frame_requests > 0; }));
  pump_until([] { return false; }, std::chrono::milliseconds(1500));
  EXPECT_EQ(handled_, 0) << "a call from the remote frame reached the command handler";
  // The local page itself keeps its bridge.
  EXPECT_EQ(invoke(view(), "echo", "{a: 1}"), json({{"ok", true}, {"value", {{"a", 1}}}}));
  server.stop();
  serving.join();
}

TEST_F(ShellWindow, UpdaterScriptAddsItsCallsOnlyWhereTheBridgeIs) {
  start();
  EXPECT_EQ(run_js(view(), R"(
    const u = window.__TESSARINE__.updater;
    return ['check', 'download', 'install', 'downloadAndInstall'].map((k) => typeof u[k]);)"),
            json({"function", "function", "function", "function"}));
  // In a frame without the bridge object the script runs and changes nothing.
  std::string script(manifest::updater_bridge_script());
  // The updater script is evaluated in a fresh same-origin frame that has no bridge object. It
  // must neither create __TESSARINE__ nor add an updater key.
  auto r = run_js(view(),
                  "const f = document.createElement('iframe'); "
                  "document.body.appendChild(f); const w = f.contentWindow; "
                  "w.eval(" +
                      json(script).dump() +
                      "); "
                      "return [typeof w.__TESSARINE__, Object.keys(w).includes('updater')];");
  EXPECT_EQ(r, json({"undefined", false}));
}

TEST_F(ShellWindow, LocalStorageOutlivesTheWindow) {
  start();
  run_js(view(), "localStorage.setItem('vdrk_cfg', '{\"wow\":\"/games\",\"spec\":\"\"}');");
  // Written through to disk when the web view goes.
  app_.reset();
  pump_until([] { return false; }, std::chrono::milliseconds(500));
  const char* data_home = getenv("XDG_DATA_HOME");
  ASSERT_NE(data_home, nullptr);
  // The folder is named after the app identifier, under the XDG_DATA_HOME that main points at the
  // run's temporary folder. The second start() must read the value back from there.
  EXPECT_TRUE(fs::is_directory(fs::path(data_home) / "com.orvanekeltor.tessarine"));
  start();
  EXPECT_EQ(run_js(view(), "return localStorage.getItem('vdrk_cfg');"),
            "{\"wow\":\"/games\",\"spec\":\"\"}");
}

std::string go(const std::string& url) {
  // Dumping as JSON quotes and escapes the address, so it is a valid script string.
  return "location.href = " + json(url).dump() + ";";
}

// What shows that the window still holds the document a test marked: its address, the marker
// and an answered call.
void expect_same_page(WebKitWebView* view, const json& marker) {
  // Together, the address, the title with the marker, and a working bridge show the same document
  // object is still loaded, not just an equal copy.
  EXPECT_STREQ(webkit_web_view_get_uri(view), "tessarine://localhost/index.html");
  EXPECT_EQ(run_js(view, "return [location.href, document.title, window.marker];"),
            json({"tessarine://localhost/index.html", "Shell fixture", marker}));
  EXPECT_EQ(invoke(view, "echo", "{still: true}"),
            json({{"ok", true}, {"value", {{"still", true}}}}));
}

TEST_F(ShellWindow, AFailedLoadLeavesThePageAsItWas) {
  httplib::Server server;
  server.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>plain</title>", "text/html");
  });
  server.Get("/to-unknown-host", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://tessarine-no-such-host.invalid/");
  });
  Serving serving(server);
  ASSERT_GT(serving.port(), 0);
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  const std::string unknown = "http://tessarine-no-such-host.invalid/";
  // The address goes inside single quotes without escaping, so it must not contain one; none of
  // the addresses used here do.
  auto meta_refresh = [](const std::string& url) {
    return "const m = document.createElement('meta'); m.httpEquiv = 'refresh';"
           "m.content = '0;url=" +
           url + "'; document.head.append(m);";
  };
  struct Case {
    const char* what;
    std::string script;
    bool looks_up_a_name;
  };
  const Case cases[] = {
      {"closed port", go(closed), false},
      {"unknown host", go(unknown), true},
      {"https to a plain http server",
       go("https://127.0.0.1:" + std::to_string(serving.port()) + "/plain"), false},
      {"meta refresh to a closed port", meta_refresh(closed), false},
      {"meta refresh to an unknown host", meta_refresh(unknown), true},
      {"redirect to an unknown host", go(serving.url("/to-unknown-host")), true},
  };
  // Checked once before the cases run. A case that looks up a name is recorded as a failure
  // instead of being tried when a lookup could leave the machine.
  const bool names_stay_local = lookups_stay_local();
  start();
  int marker = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.looks_up_a_name && !names_stay_local) {
      ADD_FAILURE() << "not tried: a name lookup here could leave the machine (run the test in "
                       "a network namespace of its own, as app/tests/e2e/isolated.sh does)";
      continue;
    }
    // Each case starts on the page, whatever the one before it left.
    const char* uri = webkit_web_view_get_uri(view());
    if (!uri || std::string_view(uri) != "tessarine://localhost/index.html") {
      webkit_web_view_load_uri(view(), "tessarine://localhost/index.html");
      ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view()); }));
    }
    // A new marker number for each case shows the page is the one marked here; a reloaded page
    // would have no marker at all.
    ++marker;
    run_js(view(), "window.marker = " + std::to_string(marker) + "; " + c.script + " return true;");
    // Long enough for the load to start and fail.
    pump_until([] { return false; }, std::chrono::milliseconds(1500));
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view()); }));
    expect_same_page(view(), marker);
  }
}

TEST_F(ShellWindow, AnEndedWebProcessIsReplacedByAFreshPage) {
  // A local server's redirect to a file ends the page's web process, from the top frame or a
  // frame below it.
  httplib::Server server;
  server.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/hostname");
  });
  Serving serving(server);
  ASSERT_GT(serving.port(), 0);
  // Wraps a page script in a callable, so the cases that kill processes and the cases that run
  // scripts share one shape.
  auto in_page = [this](std::string script) {
    return [this, script] { run_js(view(), script + " return true;"); };
  };
  auto kill_web_processes = [] {
    // SIGKILL goes to every web process this process started; finding none stops the case.
    auto processes = web_processes();
    ASSERT_FALSE(processes.empty());
    for (pid_t pid : processes) kill(pid, SIGKILL);
  };
  struct Case {
    const char* what;
    std::function<void()> end_it;
    bool surely_ends;  // the process ends whatever the engine does with the load
  };
  const Case cases[] = {
      {"killed", kill_web_processes, true},
      {"killed again at once", kill_web_processes, true},
      {"redirect to a local file", in_page(go(serving.url("/to-file"))), false},
      {"frame redirected to a local file",
       in_page("const f = document.createElement('iframe'); f.src = " +
               json(serving.url("/to-file")).dump() + "; document.body.append(f);"),
       false},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A call in flight in the page that ends is not answered in the page that replaces it.
    run_js(view(),
           "window.marker = 'old'; window.__TESSARINE__.core.invoke('answer_in_a_second');"
           " return true;");
    c.end_it();
    // Polls with short 500 ms script runs, because a script sent to an ended process may never
    // finish. A fresh document has the index address and no marker.
    auto back = [&] {
      auto r = try_js(view(), "return [location.href, window.marker === undefined];",
                      std::chrono::milliseconds(500));
      return r.finished && r.error.empty() &&
             json::parse(r.json_text) == json({"tessarine://localhost/index.html", true});
    };
    bool fresh = pump_until(back, std::chrono::seconds(15));
    // When the process may not end, not coming back is no failure, since the old page may simply
    // have stayed.
    if (c.surely_ends) {
      ASSERT_TRUE(fresh) << "the page did not come back";
    }
    run_js(view(), kCatchStrayAnswers);
    EXPECT_EQ(invoke(view(), "echo", "{back: true}"),
              json({{"ok", true}, {"value", {{"back", true}}}}));
    pump_until([] { return false; }, std::chrono::milliseconds(1500));
    // The stray-answer check means something only in a new document, so it is skipped when none
    // came back.
    if (fresh) {
      EXPECT_EQ(run_js(view(), "return window.stolen;"), json::array());
    }
  }
}

TEST_F(ShellWindow, OnlyLocalhostIsTheApplication) {
  start();
  run_js(view(), "window.marker = 'own'; return true;");
  // A jump to the application scheme under another host must be refused, leaving the marked page
  // in place.
  run_js(view(), "location.href = 'tessarine://evil.example/index.html'; return true;");
  pump_until([] { return false; }, std::chrono::milliseconds(1000));
  ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view()); }));
  expect_same_page(view(), "own");
  // Nor does the scheme serve the application's files under another host (a style sheet loads
  // from any origin, so only the scheme's answer decides).
  EXPECT_EQ(run_js(view(), R"(
    const load = (href) => new Promise((done) => {
      const link = document.createElement('link');
      link.rel = 'stylesheet';
      link.href = href;
      link.onload = () => done('served');
      link.onerror = () => done('refused');
      document.head.append(link);
    });
    return [await load('tessarine://localhost/style.css'),
            await load('tessarine://evil.example/style.css')];)"),
            json({"served", "refused"}));
}

TEST(AppUrl, OnlyTheApplicationsHostIsLocal) {
  // Only an exact lowercase "localhost" with no port or user info counts, while the scheme name is
  // matched without regard to case.
  const std::pair<const char*, bool> cases[] = {
      {"tessarine://localhost/index.html", true},
      {"tessarine://localhost/", true},
      {"tessarine://localhost", true},
      {"TESSARINE://localhost/index.html", true},
      {"tessarine://evil.example/index.html", false},
      {"tessarine://localhost.evil.example/index.html", false},
      {"tessarine://localhost:8080/index.html", false},
      {"tessarine://user@localhost/index.html", false},
      {"tessarine://LOCALHOST/index.html", false},
      {"tessarine:/localhost/index.html", false},
      {"tessarinex://localhost/index.html", false},
      {"http://localhost/index.html", false},
      {"", false},
  };
  for (const auto& [url, local] : cases) EXPECT_EQ(is_app_url(url), local) << url;
}

TEST(WebEngineEnvironment, PaintsOnTheCpuAndKeepsWhatTheUserSet) {
  const std::pair<const char*, std::string> cases[] = {
      {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      {"JSC_useJIT", "false"},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    // In a child: the test's own environment stays as it was.
    EXPECT_EQ(testing::in_child([&] {
                unsetenv(name);
                prepare_web_engine_environment();
                const char* set = getenv(name);
                if (!set || set != value) return 1;
                setenv(name, "the user's", 1);
                prepare_web_engine_environment();
                return std::string(getenv(name)) == "the user's" ? 0 : 2;
              }),
              0);
  }
}

}  // namespace
}  // namespace tessarine::shell

// A new network namespace has its loopback device down.
void loopback_up() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // Reads the flags first and sets IFF_UP only when it is missing. A failure is printed but does
  // not stop the run.
  if (ioctl(fd, SIOCGIFFLAGS, &request) == 0 && !(request.ifr_flags & IFF_UP)) {
    request.ifr_flags |= IFF_UP;
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) perror("bringing up the loopback device");
  }
  close(fd);
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Brought up before any test binds a loopback port.
  loopback_up();
  // Every run gets data folders of its own.
  tessarine::testing::TempDir temp("tessarine-shell");
  const std::string root = temp.path().string();
  // Local storage and caches go inside the run's temporary folder. WINEPREFIX names a folder that
  // is never created, and the shader cache folder is made in advance.
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  setenv("WINEPREFIX", (root + "/no-prefix").c_str(), 1);
  std::filesystem::create_directories(root + "/cache/mesa_shader_cache");
  // Returns 2 without running any test when no display can be opened.
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "no display: run under scripts/with-xvfb.sh\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
