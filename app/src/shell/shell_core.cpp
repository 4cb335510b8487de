/*
 * Turns bridge messages from the pages into calls. Each message is parsed, tied to its web view's
 * current document by a per-view generation count, checked against the manifest's authority, and
 * run as a built-in plugin command or handed to the application's handler. Every answer is posted
 * back to the main thread and dropped if the core is gone, no PageHost is attached, or the view
 * has since shown a new document. Event listeners are kept per document; page_changed bumps the
 * generation and drops the view's listeners, and emit queues delivery on the main thread.
 */
#include "shell/shell_core.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "manifest/manifest.h"
#include "shell/restart.h"

namespace tessarine::shell {
namespace {

// Names with this prefix are built-ins: they need a grant whatever the origin, and an unknown one
// is answered not found.
constexpr std::string_view kPluginPrefix = "plugin:";

// Event names the page may use: letters, digits and "-/:_".
bool valid_event_name(const std::string& name) {
  // Bytes are checked as unsigned ASCII ranges, so any non-ASCII UTF-8 byte fails the name.
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Null for raw bytes and for JSON that is not an object, so the built-ins' argument checks treat
// both as missing arguments.
const nlohmann::json* payload_object(const Invoke& call) {
  const auto* json = std::get_if<nlohmann::json>(&call.message.payload);
  return json && json->is_object() ? json : nullptr;
}

}  // namespace

std::string not_allowed_text(std::string_view command, std::string_view window_label) {
  return "Command " + std::string(command) + " not allowed for window `" +
         std::string(window_label) + "` and this page: no grant fits the call";
}

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

ShellCore::ShellCore(std::unique_ptr<const manifest::AppManifest> manifest, CommandHandler handler,
                     std::optional<UpdaterPlugin> updater, Post post_to_main)
    : manifest_(std::move(manifest)),
      handler_(std::move(handler)),
      updater_(std::move(updater)),
      post_(std::move(post_to_main)) {}

ShellCore::~ShellCore() = default;

// The generation is read at call time, so a later page_changed makes this Document fail
// is_current; a view never changed counts as 0.
ShellCore::Document ShellCore::document_of(const PageContext& page, std::string id) const {
  auto it = generations_.find(page.webview_label);
  return Document{page.webview_label, std::move(id), it == generations_.end() ? 0 : it->second};
}

bool ShellCore::is_current(const Document& document) const {
  auto it = generations_.find(document.webview_label);
  return (it == generations_.end() ? 0 : it->second) == document.generation;
}

// The sink may run on any thread, so it holds only copies and a weak pointer and posts the work.
// The page function is chosen by ok: with callback 7 and error 8, a rejection runs 8.
InvokeResolver ShellCore::make_resolver(Document document, uint32_t callback, uint32_t error) {
  std::weak_ptr<ShellCore> weak = weak_from_this();
  Post post = post_;
  return InvokeResolver([weak, post, document, callback, error](bool ok, std::string json) {
    post([weak, document, id = ok ? callback : error, json = std::move(json)] {
      auto self = weak.lock();
      // The calling document is gone: its answer must not run in the one that replaced it.
      if (!self || !self->host_ || !self->is_current(document)) return;
      self->host_->evaluate(document.webview_label, answer_script(document.id, id, json));
    });
  });
}

void ShellCore::handle_message(const PageContext& page, std::string_view text) {
  auto parsed = parse_bridge_message(text);
  if (!parsed) {
    auto& e = parsed.error();
    // A message that failed to parse but still names its document and ids gets its error as a
    // rejection; otherwise no page function could take it, so it is only logged.
    if (e.ids && !e.document.empty()) {
      make_resolver(document_of(page, e.document), e.ids->first, e.ids->second).reject(e.display());
    } else {
      std::fprintf(stderr, "tessarine: dropped a page message: %s\n", e.display().c_str());
    }
    return;
  }
  auto& req = parsed.value();
  if (req.document.empty()) {
    // No document could take the answer, so the command does not run either.
    std::fprintf(stderr, "tessarine: dropped a page message: it names no document\n");
    return;
  }
  Document document = document_of(page, std::move(req.document));
  // shared_from_this requires the core to be owned by a std::shared_ptr.
  Invoke call{
      InvokeMessage{page.webview_label, page.window_label, std::move(req.command),
                    std::move(req.payload), std::move(req.headers)},
      make_resolver(document, req.callback, req.error),
      {},
      shared_from_this(),
  };
  // Kept because call is moved into route; both copies share one state, so a rejection here after
  // an answer is dropped.
  InvokeResolver resolver = call.resolver;
  try {
    route(page, document, std::move(call));
  } catch (const std::exception& ex) {
    // An internal error becomes the call's error text, never an exception in the loop.
    resolver.reject(std::string(ex.what()));
  } catch (...) {
    resolver.reject("the command failed");
  }
}

// Built-ins always need a grant; application commands need one only when the authority asks for it
// for this origin. A failed or empty lookup refuses the call before anything runs.
void ShellCore::route(const PageContext& page, const Document& document, Invoke call) {
  const std::string name = call.message.command;
  const auto& authority = manifest_->authority;
  bool builtin = name.starts_with(kPluginPrefix);
  if (builtin || authority.app_command_needs_grant(page.origin)) {
    auto grants = authority.resolve(name, page.window_label, page.webview_label, page.origin);
    if (!grants || grants->empty()) {
      call.resolver.reject(not_allowed_text(name, page.window_label));
      return;
    }
    call.grants = std::move(*grants);
  }
  if (builtin) {
    if (!run_builtin(document, call)) call.resolver.reject(not_found_text(name));
    return;
  }
  // Copied before the call is moved into the handler, so a false return can still reject; a
  // missing handler counts as not taking it.
  InvokeResolver resolver = call.resolver;
  bool taken = handler_ && handler_(std::move(call));
  if (!taken) resolver.reject(not_found_text(name));
}

// Returns false only for an unknown plugin name; each known one answers the call itself, bad
// arguments by a rejection.
bool ShellCore::run_builtin(const Document& document, Invoke& call) {
  const std::string& name = call.message.command;
  auto& resolver = call.resolver;
  if (name == "plugin:app|version") {
    resolver.resolve(manifest_->package.version.to_string());
  } else if (name == "plugin:app|name") {
    resolver.resolve(manifest_->package.name);
  } else if (name == "plugin:app|identifier") {
    resolver.resolve(manifest_->settings.identifier);
  } else if (name == "plugin:app|tessarine_version") {
    resolver.resolve(TESSARINE_SHELL_VERSION);
  } else if (name == "plugin:event|listen") {
    const auto* args = payload_object(call);
    if (!args || !args->contains("event") || !(*args)["event"].is_string()) {
      resolver.reject("invalid args `event` for command `listen`: an event name is required");
      return true;
    }
    std::string event = (*args)["event"].get<std::string>();
    if (!valid_event_name(event)) {
      resolver.reject("invalid event name `" + event + "`");
      return true;
    }
    auto handler = args->find("handler");
    // The page's handler id must fit 32 bits: 4294967295 is kept, 4294967296 refused.
    if (handler == args->end() || !handler->is_number_unsigned() ||
        handler->get<uint64_t>() > UINT32_MAX) {
      resolver.reject("invalid args `handler` for command `listen`: a handler id is required");
      return true;
    }
    // Ids count up from 1 across all views and documents.
    uint32_t id = next_event_id_++;
    listeners_.push_back(
        {document, std::move(event), static_cast<uint32_t>(handler->get<uint64_t>()), id});
    resolver.resolve(id);
  } else if (name == "plugin:event|unlisten") {
    const auto* args = payload_object(call);
    auto id = args ? args->find("eventId") : nlohmann::json::const_iterator();
    if (!args || id == args->end() || !id->is_number_unsigned()) {
      resolver.reject("invalid args `eventId` for command `unlisten`: an event id is required");
      return true;
    }
    uint64_t event_id = id->get<uint64_t>();
    // Only a listener of the calling document goes; an unknown id or another document's listener
    // is left, and the call still resolves with null.
    std::erase_if(listeners_, [&](const Listener& l) {
      return l.id == event_id && l.document.webview_label == document.webview_label &&
             l.document.id == document.id;
    });
    resolver.resolve(nullptr);
  } else if (name == "plugin:event|emit") {
    const auto* args = payload_object(call);
    if (!args || !args->contains("event") || !(*args)["event"].is_string() ||
        !valid_event_name((*args)["event"].get<std::string>())) {
      resolver.reject("invalid args `event` for command `emit`: an event name is required");
      return true;
    }
    // A missing payload is sent as null; delivery runs now, before the resolve, to every current
    // listener of the event, the caller's own included.
    auto payload = args->find("payload");
    deliver((*args)["event"].get<std::string>(),
            payload == args->end() ? nlohmann::json(nullptr) : *payload);
    resolver.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

// Generations only grow, so answers to any earlier document fail is_current; all the view's
// listeners go.
void ShellCore::page_changed(const std::string& webview_label) {
  ++generations_[webview_label];
  std::erase_if(listeners_,
                [&](const Listener& l) { return l.document.webview_label == webview_label; });
}

void ShellCore::deliver(const std::string& event, const nlohmann::json& payload) {
  if (!host_) return;
  // Copied first: a handler's script runs later, but the list may change meanwhile.
  auto listeners = listeners_;
  for (const auto& l : listeners) {
    if (l.event == event && is_current(l.document)) {
      host_->evaluate(l.document.webview_label,
                      event_script(l.document.id, l.handler, event, l.id, payload));
    }
  }
}

// Callable from any thread: a bad name gives false at once, while delivery is posted and skipped
// if the core is gone by then.
bool ShellCore::emit(const std::string& event, const nlohmann::json& payload) {
  if (!valid_event_name(event)) return false;
  std::weak_ptr<ShellCore> weak = weak_from_this();
  post_([weak, event, payload] {
    if (auto self = weak.lock()) self->deliver(event, payload);
  });
  return true;
}

void ShellCore::restart() {
  restart_process();
}

}  // namespace tessarine::shell
