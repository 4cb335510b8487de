/*
 * Reads string arguments out of an IPC call's JSON payload and builds the error texts sent back
 * when one cannot be read. lookup finds the key and refuses a bytes payload; ipc_arg_string treats
 * an absent value as an error, ipc_arg_option_string as none. Each error goes through arg_error,
 * so its text names both the key and the command.
 */
#include "lib/args.h"

#include <charconv>
#include <variant>

namespace tessarine::core {
namespace {

std::string arg_error(std::string_view command, std::string_view key, const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + reason;
}

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

// Shortest text that reads back as the same number, always with a decimal point.
std::string float_text(double v) {
  // Fixed notation of a double can run past 300 digits (1e308 has 309), so the buffer is sized
  // well beyond that.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // Whole values print without a point: 5.0 comes out as "5" and becomes "5.0".
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// The value under `key`, none when absent; an error text for a payload that has no such value.
Result<const nlohmann::json*> lookup(std::string_view command, std::string_view key,
                                     const shell::Invoke& call) {
  const auto& payload = call.message.payload;
  // A bytes payload fails for every key, so even an optional argument is rejected.
  if (std::holds_alternative<std::vector<uint8_t>>(payload)) {
    return err(arg_error(command, key, bytes_payload(command, key)));
  }
  const auto& json = std::get<nlohmann::json>(payload);
  // A payload that is not an object holds no keys: every argument reads as absent.
  if (!json.is_object()) return static_cast<const nlohmann::json*>(nullptr);
  auto it = json.find(std::string(key));
  if (it == json.end()) return static_cast<const nlohmann::json*>(nullptr);
  return &*it;
}

}  // namespace

std::string string_type_mismatch(const nlohmann::json& found) {
  std::string what;
  // Both integer kinds share one wording; the value is shown inside backquotes.
  switch (found.type()) {
    case nlohmann::json::value_t::null:
      what = "null";
      break;
    case nlohmann::json::value_t::boolean:
      what = found.get<bool>() ? "boolean `true`" : "boolean `false`";
      break;
    case nlohmann::json::value_t::number_integer:
      what = "integer `" + std::to_string(found.get<int64_t>()) + "`";
      break;
    case nlohmann::json::value_t::number_unsigned:
      what = "integer `" + std::to_string(found.get<uint64_t>()) + "`";
      break;
    case nlohmann::json::value_t::number_float:
      what = "floating point `" + float_text(found.get<double>()) + "`";
      break;
    case nlohmann::json::value_t::object:
      what = "map";
      break;
    case nlohmann::json::value_t::array:
      what = "sequence";
      break;
    case nlohmann::json::value_t::binary:
      what = "byte array";
      break;
    case nlohmann::json::value_t::string:
      // dump() writes the JSON form, so the string appears quoted and escaped.
      what = "string " + found.dump();
      break;
    case nlohmann::json::value_t::discarded:
      what = "unit value";
      break;
  }
  return "invalid type: " + what + ", expected a string";
}

Result<std::string> ipc_arg_string(std::string_view command, std::string_view key,
                                   const shell::Invoke& call) {
  auto found = lookup(command, key, call);
  if (!found) return err(std::move(found.error()));
  const nlohmann::json* v = *found;
  if (v == nullptr) return err(arg_error(command, key, missing_key(command, key)));
  // A null value lands here, so a required argument that is null reads "invalid type: null".
  if (!v->is_string()) return err(arg_error(command, key, string_type_mismatch(*v)));
  return v->get<std::string>();
}

Result<std::optional<std::string>> ipc_arg_option_string(std::string_view command,
                                                         std::string_view key,
                                                         const shell::Invoke& call) {
  auto found = lookup(command, key, call);
  if (!found) return err(std::move(found.error()));
  const nlohmann::json* v = *found;
  // Absent and null both give none; only a value of another kind is an error.
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return err(arg_error(command, key, string_type_mismatch(*v)));
  return std::optional<std::string>(v->get<std::string>());
}

std::shared_ptr<shell::AppHandle> ipc_arg_app_handle(std::string_view, std::string_view,
                                                     const shell::Invoke& call) {
  // The shell's shared handle is handed on, so the caller shares its ownership.
  return call.app;
}

}  // namespace tessarine::core
