#pragma once
// The page's call as the bridge script posts it, and the scripts that carry answers and events
// back. Plain text handling, no GTK.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "shell/ipc.h"

namespace tessarine::shell {

// {"cmd": name, "doc": document id, "callback": id, "error": id,
//  "payload": value | "bytes": Base64, "headers": {...}}
struct BridgeRequest {
  std::string command;
  std::string document;  // the calling document's id, "" when the message carries none
  uint32_t callback = 0;
  uint32_t error = 0;
  InvokePayload payload;
  std::map<std::string, std::string> headers;
};

// Why a message is not a call, read through display() alone.
class BridgeParseError {
 public:
  BridgeParseError(std::string text, std::optional<std::pair<uint32_t, uint32_t>> ids,
                   std::string document)
      : ids(ids), document(std::move(document)), text_(std::move(text)) {}
  // The call's rejection text.
  const std::string& display() const { return text_; }

  // The page's ids when they could be read, so the call can still be answered.
  std::optional<std::pair<uint32_t, uint32_t>> ids;
  std::string document;

 private:
  std::string text_;
};

Result<BridgeRequest, BridgeParseError> parse_bridge_message(std::string_view text);

// Settles the promise `id` of the document `document` with `json_text`; any other document
// ignores it.
std::string answer_script(const std::string& document, uint32_t id, std::string_view json_text);
// Calls the event handler `handler` of the document `document` with {event, id, payload}.
std::string event_script(const std::string& document, uint32_t handler, const std::string& event,
                         uint32_t event_id, const nlohmann::json& payload);

}  // namespace tessarine::shell
