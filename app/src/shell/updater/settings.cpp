/*
 * Reads the updater settings object, accepting each key in camel or kebab case. Helpers read the
 * switches, the text lists and the windows block; read_updater_settings calls them in order. The
 * endpoint schemes are checked last, because that check depends on the insecure-transport switch
 * read before it. Reading stops at the first problem: format errors carry the "invalid updater
 * settings:" prefix, while endpoint errors have their own text.
 */
#include "shell/updater/settings.h"

#include <cctype>
#include <string_view>

#include "common/ascii.h"

namespace tessarine::shell {
namespace {

UpdaterError settings_error(const std::string& what) {
  return UpdaterError("invalid updater settings: " + what);
}

// The value under the camel-case key, else under its kebab-case form; null when neither.
const nlohmann::json* find_key(const nlohmann::json& object, const char* camel, const char* kebab) {
  // The camel form wins whenever it is present, even as null: {"installMode": null,
  // "install-mode": "quiet"} leaves the mode at Passive.
  if (auto it = object.find(camel); it != object.end()) return &*it;
  if (auto it = object.find(kebab); it != object.end()) return &*it;
  return nullptr;
}

Result<bool, UpdaterError> read_switch(const nlohmann::json& object, const char* camel,
                                       const char* kebab) {
  const nlohmann::json* v = find_key(object, camel, kebab);
  // An absent switch and a null switch both mean off.
  if (v == nullptr || v->is_null()) return false;
  if (!v->is_boolean())
    return Err(settings_error(std::string("`") + camel + "` must be a boolean"));
  return v->get<bool>();
}

Result<std::vector<std::string>, UpdaterError> read_text_list(const nlohmann::json* v,
                                                              const char* name) {
  std::vector<std::string> out;
  // An absent or null list gives an empty list.
  if (v == nullptr || v->is_null()) return out;
  if (!v->is_array()) return Err(settings_error(std::string("`") + name + "` must be a list"));
  for (const auto& item : *v) {
    if (!item.is_string())
      return Err(settings_error(std::string("`") + name + "` must hold only texts"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<WindowsUpdaterSettings, UpdaterError> read_windows(const nlohmann::json& v) {
  if (!v.is_object()) return Err(settings_error("`windows` must be an object"));
  WindowsUpdaterSettings out;
  if (const nlohmann::json* mode = find_key(v, "installMode", "install-mode");
      mode != nullptr && !mode->is_null()) {
    // A value that is not a string becomes empty text, which matches no mode and so reaches the
    // error; {"installMode": 1} is reported through its dump as 1.
    const std::string text = mode->is_string() ? mode->get<std::string>() : std::string();
    if (text == "basicUi") {
      out.install_mode = WindowsInstallMode::BasicUi;
    } else if (text == "quiet") {
      out.install_mode = WindowsInstallMode::Quiet;
    } else if (text == "passive") {
      out.install_mode = WindowsInstallMode::Passive;
    } else {
      return Err(settings_error("unknown `installMode` " + mode->dump() +
                                ", expected one of `basicUi`, `quiet`, `passive`"));
    }
  }
  auto args = read_text_list(find_key(v, "installerArgs", "installer-args"), "installerArgs");
  if (!args) return Err(std::move(args).error());
  out.installer_args = std::move(*args);
  return out;
}

// The scheme as a URL parser reads it: a letter, then letters, digits, "+", "-" or ".", then ":".
std::optional<std::string> url_scheme(std::string_view url) {
  const size_t colon = url.find(':');
  // A colon at the start means an empty scheme, which is refused.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    const bool ok =
        std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
    scheme.push_back(ascii_lower(static_cast<char>(c)));
  }
  return scheme;
}

}  // namespace

Result<UpdaterSettings, UpdaterError> read_updater_settings(const nlohmann::json& value) {
  if (!value.is_object()) return Err(settings_error("expected an object"));
  UpdaterSettings out;

  // The same name is passed twice because this key has only one form.
  const nlohmann::json* pubkey = find_key(value, "pubkey", "pubkey");
  if (pubkey == nullptr || pubkey->is_null()) return Err(settings_error("missing field `pubkey`"));
  if (!pubkey->is_string()) return Err(settings_error("`pubkey` must be a text"));
  out.pubkey = pubkey->get<std::string>();

  auto endpoints = read_text_list(find_key(value, "endpoints", "endpoints"), "endpoints");
  if (!endpoints) return Err(std::move(endpoints).error());
  out.endpoints = std::move(*endpoints);

  if (const nlohmann::json* windows = find_key(value, "windows", "windows");
      windows != nullptr && !windows->is_null()) {
    auto w = read_windows(*windows);
    if (!w) return Err(std::move(w).error());
    out.windows = std::move(*w);
  }

  struct Switch {
    const char* camel;
    const char* kebab;
    bool* target;
  };
  // Each entry pairs a key's two spellings with the field it sets, so one loop reads all three
  // switches.
  const Switch switches[] = {
      {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
       &out.dangerous_insecure_transport_protocol},
      {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
       &out.dangerous_accept_invalid_certs},
      {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
       &out.dangerous_accept_invalid_hostnames},
  };
  for (const auto& s : switches) {
    auto on = read_switch(value, s.camel, s.kebab);
    if (!on) return Err(std::move(on).error());
    *s.target = *on;
  }

  // An empty endpoint list passes. "example.com" has no colon and is refused as not a URL, while
  // "localhost:8080" reads as the scheme "localhost" and is refused as insecure unless the switch
  // is on.
  for (const auto& endpoint : out.endpoints) {
    const auto scheme = url_scheme(endpoint);
    if (!scheme)
      return Err(UpdaterError("The configured updater endpoint is not a valid URL: " + endpoint));
    if (*scheme != "https" && !out.dangerous_insecure_transport_protocol)
      return Err(
          UpdaterError("The configured updater endpoint must use a secure protocol like `https`."));
  }
  return out;
}

}  // namespace tessarine::shell
