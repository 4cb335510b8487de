#pragma once
// The platform-free heart of the shell: takes the page's calls, asks the authority, runs the
// built-in commands or hands the call to the application, and sends events to the pages.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/access.h"
#include "shell/app_handle.h"
#include "shell/bridge_message.h"
#include "shell/ipc.h"
#include "shell/updater/plugin.h"

namespace tessarine::manifest {
struct AppManifest;
}

namespace tessarine::shell {

// Who made a page call.
struct PageContext {
  std::string window_label;
  std::string webview_label;
  manifest::CallOrigin origin;
};

// The backend's side: runs a script in a web view. Called on the main thread only.
class PageHost {
 public:
  virtual ~PageHost() = default;
  virtual void evaluate(const std::string& webview_label, const std::string& script) = 0;
};

class ShellCore : public AppHandle, public std::enable_shared_from_this<ShellCore> {
 public:
  using Post = std::function<void(std::function<void()>)>;
  ShellCore(std::unique_ptr<const manifest::AppManifest> manifest, CommandHandler handler,
            std::optional<UpdaterPlugin> updater, Post post_to_main);
  ~ShellCore() override;

  void attach(PageHost* host) { host_ = host; }  // main thread
  // One message from a page's bridge script (main thread).
  void handle_message(const PageContext& page, std::string_view text);
  // A web view shows a new document: the old one's listeners are gone, and answers to its
  // calls are dropped (main thread).
  void page_changed(const std::string& webview_label);

  const manifest::AppManifest& manifest() const override { return *manifest_; }
  bool emit(const std::string& event, const nlohmann::json& payload) override;
  [[noreturn]] void restart() override;
  const UpdaterPlugin* updater_plugin() const override { return updater_ ? &*updater_ : nullptr; }

 private:
  // One document of one web view: the bridge's id for it, and how many documents the view had
  // shown before it.
  struct Document {
    std::string webview_label;
    std::string id;
    uint64_t generation = 0;
  };
  struct Listener {
    Document document;
    std::string event;
    uint32_t handler;
    uint32_t id;
  };

  Document document_of(const PageContext& page, std::string id) const;
  bool is_current(const Document& document) const;  // main thread
  InvokeResolver make_resolver(Document document, uint32_t callback, uint32_t error);
  void route(const PageContext& page, const Document& document, Invoke call);
  bool run_builtin(const Document& document, Invoke& call);
  void deliver(const std::string& event, const nlohmann::json& payload);  // main thread

  std::unique_ptr<const manifest::AppManifest> manifest_;
  CommandHandler handler_;
  std::optional<UpdaterPlugin> updater_;
  Post post_;
  PageHost* host_ = nullptr;
  std::vector<Listener> listeners_;              // main thread only
  std::map<std::string, uint64_t> generations_;  // web view -> documents shown; main thread only
  uint32_t next_event_id_ = 1;
};

// The refusal of a call that no grant covers.
std::string not_allowed_text(std::string_view command, std::string_view window_label);
// The answer to a call that nobody handles.
std::string not_found_text(std::string_view command);

}  // namespace tessarine::shell
