// The page's call as the bridge script posts it, then the command argument readers over its
// payload: every key it holds and a few it may lack.
#include "fuzz_support.h"
#include "lib/args.h"
#include "shell/bridge_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessarine;
  auto req = shell::parse_bridge_message(fuzz::as_text(data, size));
  if (!req) {
    // A failed parse must carry a message, and any ids it names must both be non-zero.
    FUZZ_CHECK(!req.error().display().empty());
    if (req.error().ids) FUZZ_CHECK(req.error().ids->first != 0 && req.error().ids->second != 0);
    return 0;
  }
  // A successful parse has non-zero callback and error ids.
  FUZZ_CHECK(req->callback != 0 && req->error != 0);
  // Fixed "main" labels and a null resolver are enough for the argument readers.
  shell::Invoke call{
      shell::InvokeMessage{"main", "main", req->command, std::move(req->payload), req->headers},
      shell::InvokeResolver(nullptr),
      {},
      nullptr};
  // These keys, including the empty one, are probed even when the payload lacks them.
  std::vector<std::string> keys = {"path", "spec", "url", ""};
  const auto* json = std::get_if<nlohmann::json>(&call.message.payload);
  if (json && json->is_object()) {
    for (const auto& [key, value] : json->items()) {
      keys.push_back(key);
      const std::string mismatch = core::string_type_mismatch(value);
      // Checked for every value of any type.
      FUZZ_CHECK(mismatch.starts_with("invalid type: ") &&
                 mismatch.ends_with(", expected a string"));
    }
  }
  for (const auto& key : keys) {
    auto text = core::ipc_arg_string(call.message.command, key, call);
    auto option = core::ipc_arg_option_string(call.message.command, key, call);
    if (!json) {
      // A payload that is not JSON makes both readers fail with the same error.
      FUZZ_CHECK(!text && !option && text.error() == option.error());
      continue;
    }
    const bool present = json->is_object() && json->contains(key);
    const bool is_text = present && json->at(key).is_string();
    FUZZ_CHECK(text.ok() == is_text);
    if (is_text)
      FUZZ_CHECK(*text == json->at(key).get<std::string>() && option.ok() && **option == *text);
    // An absent or null key makes the optional reader succeed with nothing.
    if (!present || json->at(key).is_null()) FUZZ_CHECK(option.ok() && !option->has_value());
    // Every failure names the key first.
    if (!text) FUZZ_CHECK(text.error().starts_with("invalid args `" + key + "` for command `"));
  }
  return 0;
}
