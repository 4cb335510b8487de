#pragma once
// The fixed description of the application: identity, the one window, security, front-end and
// packaging settings, the updater's settings, and the package identity. Every member starts at
// the shell's default; the generated manifest code sets only the program's own values.
#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "manifest/semver.h"

namespace tessarine::manifest {

// ---- Window ---------------------------------------------------------------------------------

// The page a window opens: a path inside the assets, an external URL or a custom-protocol URL.
struct WindowUrl {
  enum class Kind { App, External, Custom };
  Kind kind = Kind::App;
  std::string value = "index.html";
};

struct LogicalSize {
  double width = 0.0;
  double height = 0.0;
};

struct LogicalPosition {
  double x = 0.0;
  double y = 0.0;
};

// Keep the window inside the monitor: a plain switch, or a margin to keep free.
using PreventOverflow = std::variant<bool, LogicalSize>;

enum class Theme { Light, Dark };

enum class TitleBarStyle { Visible, Transparent, Overlay };

struct Color {
  uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;
};

enum class BackgroundThrottling { Disabled, Suspend, Throttle };

enum class ScrollBarStyle { Default, FluentOverlay };

// Members are named as the shell's window keys, in the shell's order. Numbers are logical pixels.
struct WindowSettings {
  std::string label = "main";
  bool create = true;
  WindowUrl url;
  std::optional<std::string> userAgent;
  bool dragDropEnabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800.0;
  double height = 600.0;
  std::optional<double> minWidth;
  std::optional<double> minHeight;
  std::optional<double> maxWidth;
  std::optional<double> maxHeight;
  std::optional<PreventOverflow> preventOverflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool alwaysOnBottom = false;
  bool alwaysOnTop = false;
  bool visibleOnAllWorkspaces = false;
  bool contentProtected = false;
  bool skipTaskbar = false;
  std::optional<std::string> windowClassname;
  std::optional<Theme> theme;
  TitleBarStyle titleBarStyle = TitleBarStyle::Visible;
  std::optional<LogicalPosition> trafficLightPosition;
  bool hiddenTitle = false;
  bool acceptFirstMouse = false;
  std::optional<std::string> tabbingIdentifier;
  std::optional<std::string> additionalBrowserArgs;
  bool shadow = true;
  std::optional<WindowEffects> windowEffects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxyUrl;
  bool zoomHotkeysEnabled = false;
  bool browserExtensionsEnabled = false;
  bool useHttpsScheme = false;
  std::optional<bool> devtools;
  std::optional<Color> backgroundColor;
  std::optional<BackgroundThrottling> backgroundThrottling;
  bool javascriptDisabled = false;
  bool allowLinkPreview = true;
  bool disableInputAccessoryView = false;
  std::optional<std::string> dataDirectory;
  std::optional<std::array<uint8_t, 16>> dataStoreIdentifier;
  ScrollBarStyle scrollBarStyle = ScrollBarStyle::Default;
  std::optional<std::string> activityName;
  std::optional<std::string> createdByActivityName;
  std::optional<std::string> requestedBySceneIdentifier;
  bool generalAutofillEnabled = true;
};

// ---- Carried, not read at run time ----------------------------------------------------------
//
// The record carries the whole configuration, but no code reads these settings at run time:
// SecuritySettings (all at the defaults the shell keeps anyway), the tray icon (never set),
// BuildSettings and BundleSettings (settings of the build and the packaging, not of the
// running program). Nor does any code read, in the records around them, AppSettings' schema,
// main_binary_name and version (the version query answers from PackageIdentity), AppSection's three
// switches (the generator turns with_global_bridge into the bridge scripts), PackageIdentity's
// authors, description and package_name, or the window keys that the shell does not apply (the
// generator's applied_window_keys names those it does). They are kept so that the record stays the
// application's whole description, each value checked by the generator; build_app_manifest
// sets them in one block of its own.

// A content-security policy: one policy text, or sources per directive.
using ContentSecurityPolicy =
    std::variant<std::string, std::map<std::string, std::vector<std::string>>>;

struct AssetProtocolSettings {
  bool enable = false;
  std::vector<std::string> scope;
};

// Plain pages, or pages behind an isolating frame served from a folder of its own.
struct PagePattern {
  enum class Kind { Plain, Isolated };
  Kind kind = Kind::Plain;
  std::string isolation_dir;
};

struct SecuritySettings {
  std::optional<ContentSecurityPolicy> csp;
  std::optional<ContentSecurityPolicy> dev_csp;
  // Off, on, or the directives the shell must leave untouched.
  std::variant<bool, std::vector<std::string>> disable_csp_modification = false;
  AssetProtocolSettings asset_protocol;
  PagePattern pattern;
  std::vector<nlohmann::json> capabilities;
  std::optional<std::map<std::string, std::string>> headers;
  bool freeze_prototype = false;
};

struct TrayIconSettings {
  std::optional<std::string> id;
  std::string icon_path;
  bool icon_as_template = false;
  bool menu_on_left_click = true;
  std::optional<std::string> title;
  std::optional<std::string> tooltip;
};

struct BuildSettings {
  std::optional<std::string> frontend_dist;
  std::optional<std::string> dev_url;
  std::optional<std::string> runner;
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
  std::optional<std::string> before_bundle_command;
  std::optional<std::vector<std::string>> features;
  std::vector<std::string> additional_watch_folders;
  bool remove_unused_commands = false;
};

struct WindowsBundleSettings {
  std::optional<std::string> certificate_thumbprint;
  std::optional<std::string> digest_algorithm;
  std::optional<std::string> timestamp_url;
  bool allow_downgrades = true;
};

struct LinuxBundleSettings {
  std::vector<std::string> depends;
  std::optional<std::string> desktop_template;
};

struct MacBundleSettings {
  std::vector<std::string> frameworks;
  std::optional<std::string> minimum_system_version;
};

struct BundleSettings {
  bool active = false;
  std::vector<std::string> targets;  // empty: every target of the platform
  std::optional<std::string> publisher;
  std::vector<std::string> icon;
  std::optional<std::vector<std::string>> resources;
  std::optional<std::vector<nlohmann::json>> file_associations;
  // Installer settings per platform.
  WindowsBundleSettings on_windows;
  LinuxBundleSettings on_linux;
  MacBundleSettings on_macos;
};

// ---- Application section --------------------------------------------------------------------

struct AppSection {
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  std::optional<TrayIconSettings> tray_icon;
  bool macos_private_api = false;
  bool with_global_bridge = true;
  bool enable_gtk_app_id = false;
};

// Plugin key -> that plugin's settings; "updater" holds the updater's object.
using PluginSettingsMap = std::unordered_map<std::string, nlohmann::json>;

// ---- The whole settings record --------------------------------------------------------------

struct AppSettings {
  std::optional<std::string> schema;
  std::optional<std::string> product_name;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> version;
  std::string identifier;
  AppSection app;
  BuildSettings build;
  BundleSettings bundle;
  PluginSettingsMap plugins;
};

struct PackageIdentity {
  std::string name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

}  // namespace tessarine::manifest
