#include "shell/bridge_message.h"

#include <sodium.h>

#include <vector>

namespace tessarine::shell {
namespace {

std::optional<uint32_t> read_id(const nlohmann::json& msg, const char* key) {
  auto it = msg.find(key);
  if (it == msg.end() || !it->is_number_unsigned()) return std::nullopt;
  auto v = it->get<uint64_t>();
  if (v == 0 || v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

std::optional<std::vector<uint8_t>> from_base64(const std::string& text) {
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

}  // namespace

Result<BridgeRequest, BridgeParseError> parse_bridge_message(std::string_view text) {
  auto msg = nlohmann::json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) {
    return Err(BridgeParseError{"the page's call is not a JSON object", std::nullopt});
  }
  auto callback = read_id(msg, "callback");
  auto error = read_id(msg, "error");
  if (!callback || !error) {
    return Err(BridgeParseError{"the page's call has no answer ids", std::nullopt});
  }
  auto ids = std::make_pair(*callback, *error);
  auto fail = [&](std::string why) { return Err(BridgeParseError{std::move(why), ids}); };

  BridgeRequest req;
  req.callback = *callback;
  req.error = *error;
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return fail("the page's call names no command");
  req.command = cmd->get<std::string>();

  auto bytes = msg.find("bytes");
  if (bytes != msg.end()) {
    if (!bytes->is_string()) return fail("the call's raw payload is not Base64 text");
    auto decoded = from_base64(bytes->get<std::string>());
    if (!decoded) return fail("the call's raw payload is not Base64 text");
    req.payload = std::move(*decoded);
  } else {
    auto payload = msg.find("payload");
    req.payload = payload == msg.end() ? nlohmann::json::object() : *payload;
  }

  auto headers = msg.find("headers");
  if (headers != msg.end() && headers->is_object()) {
    for (auto& [k, v] : headers->items()) {
      if (v.is_string()) req.headers[k] = v.get<std::string>();
    }
  }
  return req;
}

std::string answer_script(uint32_t id, std::string_view json_text) {
  std::string s = "window.__TESSARINE_IPC__&&window.__TESSARINE_IPC__.answer(";
  s += std::to_string(id);
  s += ",";
  s += json_text;
  s += ");";
  return s;
}

std::string event_script(uint32_t handler, const std::string& event, uint32_t event_id,
                         const nlohmann::json& payload) {
  nlohmann::json e = {{"event", event}, {"id", event_id}, {"payload", payload}};
  std::string s = "window.__TESSARINE_IPC__&&window.__TESSARINE_IPC__.deliver(";
  s += std::to_string(handler);
  s += ",";
  s += e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  s += ");";
  return s;
}

}  // namespace tessarine::shell
