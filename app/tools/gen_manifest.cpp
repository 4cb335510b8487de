// tessarine_gen_manifest: turns the application's configuration (app.json), the shell's permission
// catalogue data and the capabilities into build_app_manifest, one straight-line constructor
// over literal values. Everything that can be checked is checked here, so that a fault in the
// data stops the build with a message instead of reaching the program.
//
// Usage: tessarine_gen_manifest --app app.json --permissions permissions.json
//          --update-host HOST --pubkey KEY --version X.Y.Z --out build_app_manifest.cpp
//          CAPABILITY.json...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base64.h"
#include "manifest/access.h"
#include "manifest/semver.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void fail(const std::string& what) {
  throw Failure(what);
}

json load_json(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path + ": cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  try {
    return json::parse(text.str());
  } catch (const json::exception& e) {
    fail(path + ": not valid JSON: " + e.what());
  }
}

// ---- C++ literals ---------------------------------------------------------------------------

// A C++ string literal; octal escapes (always three digits) cannot run into the next character.
std::string lit(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7f) {
      out += ch;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string lit_double(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  std::string s = buf;
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string lit_list(const std::vector<std::string>& items) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + lit(items[i]);
  return out + "}";
}

// A JSON value written as nlohmann::json construction, no parsing at run time.
std::string lit_json(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "nlohmann::json(nullptr)";
    case json::value_t::boolean:
      return std::string("nlohmann::json(") + (v.get<bool>() ? "true" : "false") + ")";
    case json::value_t::number_integer:
      return "nlohmann::json(int64_t{" + std::to_string(v.get<int64_t>()) + "})";
    case json::value_t::number_unsigned:
      return "nlohmann::json(uint64_t{" + std::to_string(v.get<uint64_t>()) + "u})";
    case json::value_t::number_float:
      return "nlohmann::json(" + lit_double(v.get<double>()) + ")";
    case json::value_t::string:
      return "nlohmann::json(" + lit(v.get<std::string>()) + ")";
    case json::value_t::array: {
      std::string out = "nlohmann::json::array({";
      for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + lit_json(v[i]);
      return out + "})";
    }
    case json::value_t::object: {
      std::string out = "nlohmann::json::object({";
      bool first = true;
      for (const auto& [k, item] : v.items()) {
        out += (first ? "{" : ", {") + lit(k) + ", " + lit_json(item) + "}";
        first = false;
      }
      return out + "})";
    }
    default:
      fail("a JSON value of an unsupported kind (binary) in the settings");
  }
}

// ---- Reading the configuration --------------------------------------------------------------

void only_keys(const json& obj, const std::set<std::string>& known, const std::string& where) {
  if (!obj.is_object()) fail(where + ": must be a JSON object");
  for (const auto& [k, v] : obj.items()) {
    if (!known.count(k)) fail(where + ": `" + k + "` is not a setting this generator knows");
  }
}

std::string text_at(const json& obj, const std::string& key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) fail(where + ": `" + key + "` must be a text");
  return it->get<std::string>();
}

std::vector<std::string> texts(const json& v, const std::string& where) {
  if (!v.is_array()) fail(where + ": must be a list of texts");
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string()) fail(where + ": must be a list of texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The build settings of the updater enter app.json through these placeholders.
void substitute(json& v, const std::map<std::string, std::string>& values) {
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    for (const auto& [name, value] : values) {
      for (size_t at; (at = s.find(name)) != std::string::npos;) s.replace(at, name.size(), value);
    }
    if (s.find("@TESSARINE_") != std::string::npos) {
      fail("app.json: unknown build-setting placeholder in \"" + s + "\"");
    }
    v = s;
  } else if (v.is_array() || v.is_object()) {
    for (auto& item : v) substitute(item, values);
  }
}

// The updater's key is the Base64 of a minisign public-key file: a comment line, then the
// Base64 of the Ed25519 key record. A wrong value would make every update fail, so say so now.
void check_pubkey(const std::string& key) {
  const std::string what =
      "TESSARINE_UPDATER_PUBKEY is not the Base64 of a minisign public-key file";
  // Base64 read as the updater reads it: what passes here passes there.
  auto file = tessarine::base64_decode(key, tessarine::Base64Padding::Optional);
  if (!file) fail(what + ": not standard Base64");
  std::string text(file->begin(), file->end());
  size_t nl = text.find('\n');
  if (nl == std::string::npos || text.rfind("untrusted comment:", 0) != 0) {
    fail(what + ": the first line is not an \"untrusted comment:\" line");
  }
  auto record = tessarine::base64_decode(std::string_view(text).substr(nl + 1),
                                         tessarine::Base64Padding::Optional);
  if (!record || record->size() != 42 || (*record)[0] != 'E' || (*record)[1] != 'd') {
    fail(what + ": the second line is not the Base64 of a 42-byte Ed25519 key record");
  }
}

// The updater always checks the server's certificate and host name and has no mode that does
// not, so a build that asks for one must not pass in silence.
void check_updater_switches(const json& updater, const std::string& where) {
  for (const char* key :
       {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
        "dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"}) {
    auto it = updater.find(key);
    if (it != updater.end() && !it->is_null() && *it != false) {
      fail(where + ": `" + key +
           "` is not supported: the updater always checks certificates and host names (leave "
           "it out or set it to false)");
    }
  }
}

void check_host(const std::string& host) {
  if (host.empty()) fail("TESSARINE_UPDATE_HOST is empty");
  for (char c : host) {
    if (c == '/' || c == '@' || c == '?' || c == '#' || static_cast<unsigned char>(c) <= 0x20) {
      fail("TESSARINE_UPDATE_HOST must be a host name (optionally with :port), not \"" + host +
           "\"");
    }
  }
}

// ---- Output ---------------------------------------------------------------------------------

class Code {
 public:
  explicit Code(int indent = 0) : indent_(indent) {}
  void line(const std::string& s = "") {
    if (s.empty()) {
      out_ << "\n";
      return;
    }
    out_ << std::string(indent_ * 2, ' ') << s << "\n";
  }
  void open(const std::string& s) {
    line(s);
    ++indent_;
  }
  void close(const std::string& s = "}") {
    --indent_;
    line(s);
  }
  void raw(const std::string& text) { out_ << text; }
  std::string str() const { return out_.str(); }

 private:
  std::ostringstream out_;
  int indent_ = 0;
};

// ---- The window entry -----------------------------------------------------------------------

enum class Kind { Bool, Number, OptNumber, Text, OptText, OptBool, Url, NotSupported };

// The shell's window keys, in its order. Kinds the program does not use are refused rather than
// guessed at.
const std::vector<std::pair<std::string, Kind>>& window_keys() {
  static const std::vector<std::pair<std::string, Kind>> keys = {
      {"label", Kind::Text},
      {"create", Kind::Bool},
      {"url", Kind::Url},
      {"userAgent", Kind::OptText},
      {"dragDropEnabled", Kind::Bool},
      {"center", Kind::Bool},
      {"x", Kind::OptNumber},
      {"y", Kind::OptNumber},
      {"width", Kind::Number},
      {"height", Kind::Number},
      {"minWidth", Kind::OptNumber},
      {"minHeight", Kind::OptNumber},
      {"maxWidth", Kind::OptNumber},
      {"maxHeight", Kind::OptNumber},
      {"preventOverflow", Kind::NotSupported},
      {"resizable", Kind::Bool},
      {"maximizable", Kind::Bool},
      {"minimizable", Kind::Bool},
      {"closable", Kind::Bool},
      {"title", Kind::Text},
      {"fullscreen", Kind::Bool},
      {"focus", Kind::Bool},
      {"focusable", Kind::Bool},
      {"transparent", Kind::Bool},
      {"maximized", Kind::Bool},
      {"visible", Kind::Bool},
      {"decorations", Kind::Bool},
      {"alwaysOnBottom", Kind::Bool},
      {"alwaysOnTop", Kind::Bool},
      {"visibleOnAllWorkspaces", Kind::Bool},
      {"contentProtected", Kind::Bool},
      {"skipTaskbar", Kind::Bool},
      {"windowClassname", Kind::OptText},
      {"theme", Kind::NotSupported},
      {"titleBarStyle", Kind::NotSupported},
      {"trafficLightPosition", Kind::NotSupported},
      {"hiddenTitle", Kind::Bool},
      {"acceptFirstMouse", Kind::Bool},
      {"tabbingIdentifier", Kind::OptText},
      {"additionalBrowserArgs", Kind::OptText},
      {"shadow", Kind::Bool},
      {"windowEffects", Kind::NotSupported},
      {"incognito", Kind::Bool},
      {"parent", Kind::OptText},
      {"proxyUrl", Kind::OptText},
      {"zoomHotkeysEnabled", Kind::Bool},
      {"browserExtensionsEnabled", Kind::Bool},
      {"useHttpsScheme", Kind::Bool},
      {"devtools", Kind::OptBool},
      {"backgroundColor", Kind::NotSupported},
      {"backgroundThrottling", Kind::NotSupported},
      {"javascriptDisabled", Kind::Bool},
      {"allowLinkPreview", Kind::Bool},
      {"disableInputAccessoryView", Kind::Bool},
      {"dataDirectory", Kind::OptText},
      {"dataStoreIdentifier", Kind::NotSupported},
      {"scrollBarStyle", Kind::NotSupported},
      {"activityName", Kind::OptText},
      {"createdByActivityName", Kind::OptText},
      {"requestedBySceneIdentifier", Kind::OptText},
      {"generalAutofillEnabled", Kind::Bool},
  };
  return keys;
}

// The window keys the shell applies when it creates a window. The others are only carried.
const std::set<std::string>& applied_window_keys() {
  static const std::set<std::string> keys = {"label",       "create",         "url",
                                             "userAgent",   "center",         "x",
                                             "y",           "width",          "height",
                                             "minWidth",    "minHeight",      "maxWidth",
                                             "maxHeight",   "resizable",      "closable",
                                             "title",       "fullscreen",     "focus",
                                             "focusable",   "maximized",      "visible",
                                             "decorations", "alwaysOnBottom", "alwaysOnTop",
                                             "skipTaskbar", "devtools",       "javascriptDisabled"};
  return keys;
}

// Keys the shell applies go into the window's block; the rest into the carried block, by index.
void emit_window(Code& code, Code& carried, const json& w, size_t index, const std::string& where) {
  if (!w.is_object()) fail(where + ": must be a JSON object");
  std::map<std::string, Kind> kinds(window_keys().begin(), window_keys().end());
  for (const auto& [key, value] : w.items()) {
    if (!kinds.count(key)) fail(where + ": `" + key + "` is not a window setting");
  }
  code.open("{");
  code.line("WindowSettings window;");
  // Written in the shell's key order, whatever the file's order.
  for (const auto& [key, kind] : window_keys()) {
    auto it = w.find(key);
    if (it == w.end()) continue;
    const json& v = *it;
    const bool applied = applied_window_keys().count(key) > 0;
    Code& out = applied ? code : carried;
    const std::string member =
        (applied ? "window." : "settings.app.windows[" + std::to_string(index) + "].") + key;
    const std::string bad = where + ": `" + key + "` must be ";
    if (v.is_null() &&
        (kind == Kind::OptNumber || kind == Kind::OptText || kind == Kind::OptBool)) {
      continue;  // absent, as by default
    }
    switch (kind) {
      case Kind::Bool:
      case Kind::OptBool:
        if (!v.is_boolean()) fail(bad + "true or false");
        out.line(member + " = " + (v.get<bool>() ? "true" : "false") + ";");
        break;
      case Kind::Number:
      case Kind::OptNumber:
        if (!v.is_number()) fail(bad + "a number");
        out.line(member + " = " + lit_double(v.get<double>()) + ";");
        break;
      case Kind::Text:
      case Kind::OptText:
        if (!v.is_string()) fail(bad + "a text");
        out.line(member + " = " + lit(v.get<std::string>()) + ";");
        break;
      case Kind::Url: {
        if (!v.is_string()) fail(bad + "a text");
        std::string url = v.get<std::string>();
        size_t scheme = url.find("://");
        std::string kind_name = "App";
        if (scheme != std::string::npos) {
          std::string s = url.substr(0, scheme);
          kind_name = (s == "http" || s == "https") ? "External" : "Custom";
        }
        out.line(member + " = WindowUrl{WindowUrl::Kind::" + kind_name + ", " + lit(url) + "};");
        break;
      }
      case Kind::NotSupported:
        fail(where + ": `" + key + "` is not supported by this generator; leave it at its default");
    }
  }
  code.line("settings.app.windows.push_back(std::move(window));");
  code.close();
}

// ---- The permission catalogue ---------------------------------------------------------------

struct Entry {
  std::vector<std::string> commands;
  std::vector<std::string> default_set;
};
using Catalogue = std::map<std::string, Entry>;

std::string permission_id(const std::string& prefix, const std::string& command) {
  std::string id = prefix + command;
  for (char& c : id) {
    if (c == '_') c = '-';
  }
  return id;
}

bool only_chars(const std::string& s, std::string_view extra) {
  for (char c : s) {
    if (!(c >= 'a' && c <= 'z') && extra.find(c) == std::string_view::npos) return false;
  }
  return !s.empty();
}

Catalogue read_catalogue(const std::string& path) {
  json data = load_json(path);
  if (!data.is_object()) fail(path + ": must be a JSON object of plugin entries");
  Catalogue cat;
  for (const auto& [key, value] : data.items()) {
    const std::string where = path + ": entry `" + key + "`";
    if (!only_chars(key, ":-_"))
      fail(where + ": a plugin key is lower-case letters, ':', '-', '_'");
    only_keys(value, {"commands", "default"}, where);
    Entry e;
    if (value.contains("commands")) e.commands = texts(value["commands"], where + " commands");
    if (value.contains("default")) e.default_set = texts(value["default"], where + " default");
    std::set<std::string> seen;
    for (const auto& c : e.commands) {
      if (!only_chars(c, "_"))
        fail(where + ": command `" + c + "` must be lower-case letters and '_'");
      if (!seen.insert(c).second) fail(where + ": command `" + c + "` is listed twice");
    }
    std::set<std::string> in_set;
    for (const auto& name : e.default_set) {
      if (!in_set.insert(name).second) fail(where + ": default set names `" + name + "` twice");
    }
    cat.emplace(key, std::move(e));
  }
  return cat;
}

// Allowed and denied command keys ("plugin:{group}|{command}").
struct Resolved {
  std::set<std::string> allowed, denied;
};

std::string command_key(const std::string& plugin, const std::string& command) {
  std::string group = plugin.rfind("core:", 0) == 0 ? plugin.substr(5) : plugin;
  return "plugin:" + group + "|" + command;
}

void resolve_reference(const Catalogue& cat, const std::string& ref, const std::string& where,
                       std::vector<std::string>& stack, Resolved& out) {
  size_t colon = ref.rfind(':');
  if (colon == std::string::npos) {
    fail(where + ": `" + ref + "` names no plugin (write plugin:permission)");
  }
  const std::string key = ref.substr(0, colon), name = ref.substr(colon + 1);
  auto entry = cat.find(key);
  if (entry == cat.end()) fail(where + ": `" + ref + "` names the unknown plugin `" + key + "`");
  if (name == "default") {
    for (const auto& s : stack) {
      if (s == ref)
        fail(where + ": default sets name each other in a circle through `" + ref + "`");
    }
    stack.push_back(ref);
    const std::string inner = "default set of `" + key + "`";
    for (const auto& item : entry->second.default_set) {
      resolve_reference(cat, item.find(':') == std::string::npos ? key + ":" + item : item, inner,
                        stack, out);
    }
    stack.pop_back();
    return;
  }
  for (const auto& c : entry->second.commands) {
    if (name == permission_id("allow-", c)) {
      out.allowed.insert(command_key(key, c));
      return;
    }
    if (name == permission_id("deny-", c)) {
      out.denied.insert(command_key(key, c));
      return;
    }
  }
  fail(where + ": `" + ref + "` is no permission of `" + key + "`");
}

void emit_catalogue(Code& code, const Catalogue& cat) {
  code.line("PermissionCatalog catalog;");
  for (const auto& [key, e] : cat) {
    code.open("{");
    code.line("PluginPermissions entry;");
    code.line("entry.default_set = DefaultPermissionSet{\"default\", \"\", " +
              lit_list(e.default_set) + "};");
    std::map<std::string, std::pair<std::string, std::string>> perms;  // id -> (helper, command)
    for (const auto& c : e.commands) {
      perms.emplace(permission_id("allow-", c), std::make_pair("allow", c));
      perms.emplace(permission_id("deny-", c), std::make_pair("deny", c));
    }
    for (const auto& [id, p] : perms) {
      code.line("entry.permissions.emplace_hint(entry.permissions.end(), " + lit(id) + ", " +
                p.first + "(" + lit(id) + ", " + lit(p.second) + "));");
    }
    code.line("catalog.emplace_hint(catalog.end(), " + lit(key) + ", std::move(entry));");
    code.close();
  }
}

// ---- Capabilities ---------------------------------------------------------------------------

struct Capability {
  std::string file;
  std::vector<std::string> windows, webviews;
  Resolved commands;
};

Capability read_capability(const std::string& path, const Catalogue& cat) {
  json c = load_json(path);
  only_keys(c,
            {"$schema", "identifier", "description", "windows", "webviews", "local", "permissions"},
            path);
  Capability cap;
  cap.file = path;
  text_at(c, "identifier", path);
  if (c.contains("windows")) cap.windows = texts(c["windows"], path + ": windows");
  if (c.contains("webviews")) cap.webviews = texts(c["webviews"], path + ": webviews");
  if (cap.windows.empty() && cap.webviews.empty()) fail(path + ": names no window and no webview");
  if (c.contains("local") && !(c["local"].is_boolean() && c["local"].get<bool>())) {
    fail(path + ": only local content can be granted (`local` must be true)");
  }
  for (const auto& label : cap.windows) {
    auto r = tessarine::manifest::GlobPattern::compile(label);
    if (!r) fail(path + ": window pattern \"" + label + "\": " + r.error());
  }
  for (const auto& label : cap.webviews) {
    auto r = tessarine::manifest::GlobPattern::compile(label);
    if (!r) fail(path + ": webview pattern \"" + label + "\": " + r.error());
  }
  if (!c.contains("permissions")) fail(path + ": grants no permission");
  std::vector<std::string> stack;
  for (const auto& ref : texts(c["permissions"], path + ": permissions")) {
    resolve_reference(cat, ref, path, stack, cap.commands);
  }
  return cap;
}

void emit_grants(Code& code, const std::string& table, const std::vector<Capability>& caps,
                 bool denied) {
  std::map<std::string, std::vector<const Capability*>> by_key;
  for (const auto& cap : caps) {
    for (const auto& key : denied ? cap.commands.denied : cap.commands.allowed) {
      by_key[key].push_back(&cap);
    }
  }
  for (const auto& [key, list] : by_key) {
    std::string grants;
    for (const Capability* cap : list) {
      grants += (grants.empty() ? "" : ", ") + std::string("local_grant(") +
                lit_list(cap->windows) + ", " + lit_list(cap->webviews) + ")";
    }
    code.line(table + ".emplace_hint(" + table + ".end(), " + lit(key) + ", grant_list(" + grants +
              "));");
  }
}

// ---- The whole file -------------------------------------------------------------------------

struct Options {
  std::string app, permissions, host, pubkey, version, out;
  std::vector<std::string> capabilities;
};

std::string generate(const Options& opt) {
  json app = load_json(opt.app);
  check_host(opt.host);
  check_pubkey(opt.pubkey);
  substitute(app,
             {{"@TESSARINE_UPDATE_HOST@", opt.host}, {"@TESSARINE_UPDATER_PUBKEY@", opt.pubkey}});
  only_keys(app,
            {"$schema", "productName", "mainBinaryName", "version", "identifier", "package",
             "build", "app", "bundle", "plugins"},
            opt.app);

  const std::string product = text_at(app, "productName", opt.app);
  const std::string version = text_at(app, "version", opt.app);
  const std::string identifier = text_at(app, "identifier", opt.app);
  auto parsed = tessarine::manifest::parse_semver(version);
  if (!parsed)
    fail(opt.app + ": version \"" + version + "\" is no semantic version: " + parsed.error());
  if (!opt.version.empty() && version != opt.version) {
    fail(opt.app + ": version \"" + version + "\" differs from the project's version \"" +
         opt.version + "\"");
  }
  const json& package = app.contains("package") ? app["package"] : json::object();
  only_keys(package, {"name", "authors", "description"}, opt.app + ": package");
  const std::string package_name = text_at(package, "name", opt.app + ": package");
  const std::string authors = text_at(package, "authors", opt.app + ": package");
  const std::string description = text_at(package, "description", opt.app + ": package");

  const json& section = app.contains("app") ? app["app"] : json::object();
  only_keys(
      section,
      {"windows", "security", "trayIcon", "macOSPrivateApi", "withGlobalBridge", "enableGTKAppId"},
      opt.app + ": app");
  if (section.contains("trayIcon") && !section["trayIcon"].is_null()) {
    fail(opt.app + ": app.trayIcon is not supported by this generator");
  }
  const json& security = section.contains("security") ? section["security"] : json::object();
  only_keys(security, {"csp", "devCsp", "freezePrototype"}, opt.app + ": app.security");

  Catalogue cat = read_catalogue(opt.permissions);
  std::vector<Capability> caps;
  for (const auto& path : opt.capabilities) caps.push_back(read_capability(path, cat));
  if (caps.empty()) fail("no capability file given: the window could call no built-in command");

  Code code;
  code.line("// Generated by tessarine_gen_manifest from app/app.json, app/capabilities/ and the");
  code.line("// shell's permission catalogue data. Do not edit: edit those files instead.");
  code.line("#include <memory>");
  code.line("#include <stdexcept>");
  code.line("#include <string>");
  code.line("#include <string_view>");
  code.line("#include <utility>");
  code.line();
  code.line("#include \"manifest/bridge_scripts.h\"");
  code.line("#include \"manifest/manifest.h\"");
  code.line();
  code.line("namespace tessarine::manifest {");
  code.line("namespace {");
  code.line();
  code.open("[[noreturn]] void unwrap_failed(const std::string& debug_form) {");
  code.line(
      "throw std::runtime_error(\"called `Result::unwrap()` on an `Err` value: \" + debug_form);");
  code.close();
  code.line();
  code.open("Permission allow(const char* identifier, const char* command) {");
  code.line("Permission p;");
  code.line("p.identifier = identifier;");
  code.line("p.commands.allow.emplace_back(command);");
  code.line("return p;");
  code.close();
  code.line();
  code.open("Permission deny(const char* identifier, const char* command) {");
  code.line("Permission p;");
  code.line("p.identifier = identifier;");
  code.line("p.commands.deny.emplace_back(command);");
  code.line("return p;");
  code.close();
  code.line();
  code.open("GlobPattern compiled(std::string_view text) {");
  code.line("auto pattern = GlobPattern::compile(text);");
  code.line("if (!pattern) unwrap_failed(pattern_error_debug(pattern.error()));");
  code.line("return std::move(pattern).value();");
  code.close();
  code.line();
  code.line("// A grant to local content in the windows (and webviews) whose labels match.");
  code.open(
      "CommandGrant local_grant(std::initializer_list<std::string_view> windows, "
      "std::initializer_list<std::string_view> webviews) {");
  code.line("CommandGrant grant;");
  code.line("grant.origin.local = true;");
  code.line("grant.windows.reserve(windows.size());");
  code.line("for (auto w : windows) grant.windows.push_back(compiled(w));");
  code.line("grant.webviews.reserve(webviews.size());");
  code.line("for (auto w : webviews) grant.webviews.push_back(compiled(w));");
  code.line("return grant;");
  code.close();
  code.line();
  code.line("template <class... Grants>");
  code.open("std::vector<CommandGrant> grant_list(Grants&&... grants) {");
  code.line("std::vector<CommandGrant> list;");
  code.line("list.reserve(sizeof...(grants));");
  code.line("(list.push_back(std::forward<Grants>(grants)), ...);");
  code.line("return list;");
  code.close();
  code.line();
  code.line("}  // namespace");
  code.line();
  code.open("AppManifest build_app_manifest(const AssetTable& assets) {");

  // Values that no code reads at run time are gathered into one block of their own.
  Code carried(1);
  code.line("AppSettings settings;");
  if (app.contains("$schema"))
    carried.line("settings.schema = " + lit(text_at(app, "$schema", opt.app)) + ";");
  code.line("settings.product_name = " + lit(product) + ";");
  if (app.contains("mainBinaryName")) {
    carried.line("settings.main_binary_name = " + lit(text_at(app, "mainBinaryName", opt.app)) +
                 ";");
  }
  carried.line("settings.version = " + lit(version) + ";");
  code.line("settings.identifier = " + lit(identifier) + ";");

  if (section.contains("windows")) {
    const json& windows = section["windows"];
    if (!windows.is_array()) fail(opt.app + ": app.windows must be a list");
    code.line("settings.app.windows.reserve(" + std::to_string(windows.size()) + ");");
    for (size_t i = 0; i < windows.size(); ++i) {
      emit_window(code, carried, windows[i], i,
                  opt.app + ": app.windows[" + std::to_string(i) + "]");
    }
  }
  for (const char* key : {"csp", "devCsp"}) {
    if (!security.contains(key) || security[key].is_null()) continue;
    if (!security[key].is_string()) fail(opt.app + ": app.security." + key + " must be a text");
    carried.line(
        std::string("settings.app.security.") + (key == std::string("csp") ? "csp" : "dev_csp") +
        " = ContentSecurityPolicy(std::string(" + lit(security[key].get<std::string>()) + "));");
  }
  if (security.contains("freezePrototype")) {
    if (!security["freezePrototype"].is_boolean())
      fail(opt.app + ": app.security.freezePrototype must be true or false");
    carried.line(std::string("settings.app.security.freeze_prototype = ") +
                 (security["freezePrototype"].get<bool>() ? "true" : "false") + ";");
  }
  bool global_bridge = true;
  for (const auto& [key, member] :
       std::vector<std::pair<std::string, std::string>>{{"macOSPrivateApi", "macos_private_api"},
                                                        {"withGlobalBridge", "with_global_bridge"},
                                                        {"enableGTKAppId", "enable_gtk_app_id"}}) {
    if (!section.contains(key)) continue;
    if (!section[key].is_boolean()) fail(opt.app + ": app." + key + " must be true or false");
    bool on = section[key].get<bool>();
    if (key == "withGlobalBridge") global_bridge = on;
    carried.line("settings.app." + member + " = " + (on ? "true" : "false") + ";");
  }

  const json& build = app.contains("build") ? app["build"] : json::object();
  only_keys(build,
            {"frontendDist", "devUrl", "runner", "beforeDevCommand", "beforeBuildCommand",
             "beforeBundleCommand", "features", "additionalWatchFolders", "removeUnusedCommands"},
            opt.app + ": build");
  for (const auto& [key, member] : std::vector<std::pair<std::string, std::string>>{
           {"frontendDist", "frontend_dist"},
           {"devUrl", "dev_url"},
           {"runner", "runner"},
           {"beforeDevCommand", "before_dev_command"},
           {"beforeBuildCommand", "before_build_command"},
           {"beforeBundleCommand", "before_bundle_command"}}) {
    if (!build.contains(key)) continue;
    carried.line("settings.build." + member + " = " +
                 lit(text_at(build, key, opt.app + ": build")) + ";");
  }
  if (build.contains("features")) {
    carried.line("settings.build.features = std::vector<std::string>" +
                 lit_list(texts(build["features"], opt.app + ": build.features")) + ";");
  }
  if (build.contains("additionalWatchFolders")) {
    carried.line("settings.build.additional_watch_folders = " +
                 lit_list(texts(build["additionalWatchFolders"],
                                opt.app + ": build.additionalWatchFolders")) +
                 ";");
  }
  if (build.contains("removeUnusedCommands")) {
    if (!build["removeUnusedCommands"].is_boolean())
      fail(opt.app + ": build.removeUnusedCommands must be true or false");
    carried.line(std::string("settings.build.remove_unused_commands = ") +
                 (build["removeUnusedCommands"].get<bool>() ? "true" : "false") + ";");
  }

  const json& bundle = app.contains("bundle") ? app["bundle"] : json::object();
  only_keys(bundle, {"active", "targets", "publisher", "icon", "resources"}, opt.app + ": bundle");
  if (bundle.contains("active")) {
    if (!bundle["active"].is_boolean()) fail(opt.app + ": bundle.active must be true or false");
    carried.line(std::string("settings.bundle.active = ") +
                 (bundle["active"].get<bool>() ? "true" : "false") + ";");
  }
  if (bundle.contains("targets") && bundle["targets"] != "all") {
    carried.line("settings.bundle.targets = " +
                 lit_list(texts(bundle["targets"], opt.app + ": bundle.targets")) + ";");
  }
  if (bundle.contains("publisher")) {
    carried.line("settings.bundle.publisher = " +
                 lit(text_at(bundle, "publisher", opt.app + ": bundle")) + ";");
  }
  if (bundle.contains("icon")) {
    carried.line("settings.bundle.icon = " +
                 lit_list(texts(bundle["icon"], opt.app + ": bundle.icon")) + ";");
  }
  if (bundle.contains("resources")) {
    carried.line("settings.bundle.resources = std::vector<std::string>" +
                 lit_list(texts(bundle["resources"], opt.app + ": bundle.resources")) + ";");
  }

  const json& plugins = app.contains("plugins") ? app["plugins"] : json::object();
  if (!plugins.is_object()) fail(opt.app + ": plugins must be a JSON object");
  for (const auto& [name, value] : plugins.items()) {
    if (name == "updater" && value.is_object())
      check_updater_switches(value, opt.app + ": plugins.updater");
    code.open("{");
    if (value.is_object()) {
      // Inserted key by key; the object keeps its keys in byte order.
      code.line("nlohmann::json plugin = nlohmann::json::object();");
      for (const auto& [key, item] : value.items()) {
        code.line("plugin[" + lit(key) + "] = " + lit_json(item) + ";");
      }
    } else {
      code.line("nlohmann::json plugin = " + lit_json(value) + ";");
    }
    code.line("settings.plugins.emplace(" + lit(name) + ", std::move(plugin));");
    code.close();
  }
  code.line();

  code.line("auto asset_table = std::make_unique<AssetTable>(assets);");
  code.line();
  code.line("std::string version_text = " + lit(version) + ";");
  code.line("auto version = parse_semver(version_text);");
  code.line("if (!version) unwrap_failed(semver_error_debug(version.error()));");
  code.line("PackageIdentity package;");
  code.line("package.name = " + lit(product) + ";");
  code.line("package.version = std::move(version).value();");
  carried.line("package.authors = " + lit(authors) + ";");
  carried.line("package.description = " + lit(description) + ";");
  carried.line("package.package_name = " + lit(package_name) + ";");
  code.line();

  code.line("// Carried, not read: the record holds these values, but no code reads them at run");
  code.line("// time (app_settings.h says why they are kept).");
  code.raw(carried.str());
  code.line();

  emit_catalogue(code, cat);
  code.line();

  code.line("GrantTable grants;");
  emit_grants(code, "grants", caps, false);
  code.line();
  code.line("ResolvedAccess access;");
  code.line("access.allowed_commands = std::move(grants);");
  code.line("access.check_app_commands = false;");
  emit_grants(code, "access.denied_commands", caps, true);
  code.line(
      "RuntimeAuthority authority = runtime_authority_new(std::move(catalog), std::move(access));");
  code.line();

  code.open("return AppManifest{");
  code.line("std::move(settings),");
  code.line("std::move(asset_table),");
  code.line("default_window_icon(),");
  code.line("std::nullopt,");
  code.line("std::move(package),");
  code.line("std::move(authority),");
  if (global_bridge) {
    code.line("std::vector<std::string_view>{shell_bridge_script(), updater_bridge_script()},");
  } else {
    code.line("std::nullopt,");
  }
  code.close("};");
  code.close();
  code.line();
  code.line("}  // namespace tessarine::manifest");
  return code.str();
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  const std::map<std::string, std::string*> flags = {
      {"--app", &opt.app},       {"--permissions", &opt.permissions}, {"--update-host", &opt.host},
      {"--pubkey", &opt.pubkey}, {"--version", &opt.version},         {"--out", &opt.out}};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto f = flags.find(a);
    if (f != flags.end()) {
      if (i + 1 >= argc) {
        std::cerr << "tessarine_gen_manifest: " << a << " needs a value\n";
        return 2;
      }
      *f->second = argv[++i];
    } else if (a.rfind("--", 0) == 0) {
      std::cerr << "tessarine_gen_manifest: unknown option " << a << "\n";
      return 2;
    } else {
      opt.capabilities.push_back(a);
    }
  }
  if (opt.app.empty() || opt.permissions.empty() || opt.out.empty()) {
    std::cerr
        << "usage: tessarine_gen_manifest --app app.json --permissions permissions.json "
           "--update-host HOST --pubkey KEY [--version X.Y.Z] --out FILE CAPABILITY.json...\n";
    return 2;
  }
  try {
    std::string text = generate(opt);
    fs::path tmp = opt.out + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out.flush()) fail(opt.out + ": cannot be written");
    }
    fs::rename(tmp, opt.out);
  } catch (const Failure& e) {
    std::cerr << "tessarine_gen_manifest: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "tessarine_gen_manifest: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
