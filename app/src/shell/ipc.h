#pragma once
// One page call as the shell hands it to a command handler, and its one-shot answer channel.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "manifest/access.h"

namespace tessarine::shell {

class AppHandle;

// A JSON value (from our page always an object of arguments) or raw bytes.
using InvokePayload = std::variant<nlohmann::json, std::vector<uint8_t>>;

struct InvokeMessage {
  std::string webview_label;  // the calling web view
  std::string window_label;   // its window
  std::string command;
  InvokePayload payload;
  std::map<std::string, std::string> headers;
};

// Answers the page's call exactly once; later answers are dropped. Safe from any thread: the
// answer reaches the page through the main thread.
class InvokeResolver {
 public:
  using Sink = std::function<void(bool ok, std::string json_text)>;
  explicit InvokeResolver(Sink sink);
  void resolve(const nlohmann::json& value);  // success body
  // A body whose member order is fixed (SyncResult, UpdateInfo).
  void resolve_ordered(const nlohmann::ordered_json& value);
  // A success body already written as JSON text.
  void resolve_json_text(std::string json_text);
  void reject(const nlohmann::json& value);  // error value
  void reject(const std::string& text) { reject(nlohmann::json(text)); }
  void reject(const char* text) { reject(nlohmann::json(text)); }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invoke {
  InvokeMessage message;
  InvokeResolver resolver;
  std::vector<manifest::CommandGrant> grants;  // matched for this call; the core ignores them
  std::shared_ptr<AppHandle> app;              // the running application, for `app` arguments
};

// Returns true when it took the call; false leaves it for the shell to reject.
using CommandHandler = std::function<bool(Invoke)>;

}  // namespace tessarine::shell
