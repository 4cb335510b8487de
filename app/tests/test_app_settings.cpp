/*
 * Checks the built-in application manifest field by field: identity, the single window, security,
 * build and bundle settings, the updater plugin's entry and the package identity. manifest()
 * builds it once from an empty asset table, and every settings test reads that shared copy. The
 * Generator tests run the manifest generator tool as a child process on the shipped app.json, or
 * on a copy with one piece of text replaced, and check both its exit status and its combined
 * output. Each Generator test writes into its own temporary folder.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "manifest/bridge_scripts.h"
#include "manifest/manifest.h"
#include "test_files.h"

namespace tessarine::manifest {
namespace {

// Both statics are built on the first call and reused by every later test, so the manifest is
// built once per process.
const AppManifest& manifest() {
  static const AssetTable assets{};
  static const AppManifest m = build_app_manifest(assets);
  return m;
}

TEST(AppSettings, Identity) {
  const AppSettings& s = manifest().settings;
  EXPECT_FALSE(s.schema.has_value());
  EXPECT_EQ(s.product_name, "Orvane Keltor Tessarine");
  EXPECT_FALSE(s.main_binary_name.has_value());
  EXPECT_EQ(s.version, "0.4.0");
  EXPECT_EQ(s.identifier, "com.orvanekeltor.tessarine");
}

TEST(AppSettings, TheOneWindow) {
  const auto& windows = manifest().settings.app.windows;
  ASSERT_EQ(windows.size(), 1u);
  const WindowSettings& w = windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url.kind, WindowUrl::Kind::App);
  EXPECT_EQ(w.url.value, "index.html");
  // 620 x 520, not the shell's 800 x 600.
  EXPECT_EQ(w.width, 620.0);
  EXPECT_EQ(w.height, 520.0);
  EXPECT_EQ(w.title, "Orvane Keltor Tessarine");
  // Not centred, no fixed place, resizable without limits.
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.x || w.y);
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.minWidth || w.minHeight || w.maxWidth || w.maxHeight || w.preventOverflow);
  EXPECT_TRUE(w.maximizable && w.minimizable && w.closable);
  // Shown and focused at once, framed with a shadow, nothing unusual.
  EXPECT_TRUE(w.visible && w.focus && w.focusable && w.decorations && w.shadow);
  EXPECT_FALSE(w.fullscreen || w.transparent || w.maximized || w.alwaysOnTop || w.alwaysOnBottom ||
               w.skipTaskbar || w.incognito);
  EXPECT_FALSE(w.theme || w.backgroundColor || w.windowEffects || w.parent || w.userAgent);
  EXPECT_FALSE(w.useHttpsScheme || w.zoomHotkeysEnabled || w.browserExtensionsEnabled);
  EXPECT_FALSE(w.javascriptDisabled);
  EXPECT_TRUE(w.dragDropEnabled);
  EXPECT_EQ(w.titleBarStyle, TitleBarStyle::Visible);
  EXPECT_EQ(w.scrollBarStyle, ScrollBarStyle::Default);
}

TEST(AppSettings, SectionSecurityBuildAndBundle) {
  const AppSettings& s = manifest().settings;
  EXPECT_FALSE(s.app.tray_icon.has_value());
  EXPECT_FALSE(s.app.macos_private_api);
  EXPECT_TRUE(s.app.with_global_bridge);
  EXPECT_FALSE(s.app.enable_gtk_app_id);

  const SecuritySettings& sec = s.app.security;
  EXPECT_FALSE(sec.csp.has_value()) << "no content-security policy is set for the page";
  EXPECT_FALSE(sec.dev_csp.has_value());
  // std::get<bool> throws if the variant holds another alternative, which fails the test as well
  // as a wrong value would.
  EXPECT_EQ(std::get<bool>(sec.disable_csp_modification), false);
  EXPECT_FALSE(sec.asset_protocol.enable);
  EXPECT_TRUE(sec.asset_protocol.scope.empty());
  EXPECT_EQ(sec.pattern.kind, PagePattern::Kind::Plain);
  EXPECT_TRUE(sec.capabilities.empty());
  EXPECT_FALSE(sec.headers.has_value());
  EXPECT_FALSE(sec.freeze_prototype);

  EXPECT_EQ(s.build.frontend_dist, "../src");
  EXPECT_FALSE(s.build.dev_url || s.build.before_build_command || s.build.features);
  EXPECT_TRUE(s.bundle.active);
  EXPECT_EQ(s.bundle.icon, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                     "icons/128x128@2x.png", "icons/icon.icns",
                                                     "icons/icon.ico"}));
}

// Decodes standard Base64 without padding; the output buffer is sized to the input length, which
// is always enough since decoding shrinks the text, and any decoding error yields an empty vector.
std::vector<unsigned char> from_base64(const std::string& text) {
  std::vector<unsigned char> out(text.size());
  size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0) {
    return {};
  }
  out.resize(len);
  return out;
}

TEST(AppSettings, UpdaterSettings) {
  const auto& plugins = manifest().settings.plugins;
  ASSERT_EQ(plugins.size(), 1u);
  ASSERT_TRUE(plugins.count("updater"));
  const nlohmann::json& u = plugins.at("updater");

  std::vector<std::string> keys;
  // nlohmann::json keeps object keys in a sorted map, so the names come out in alphabetical order
  // and the list compares exactly.
  for (const auto& [k, v] : u.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}))
      << "nothing else: no installer arguments, no relaxed transport or certificate checks";

  ASSERT_TRUE(u["endpoints"].is_array());
  ASSERT_EQ(u["endpoints"].size(), 1u);
  const std::string endpoint = u["endpoints"][0].get<std::string>();
  EXPECT_EQ(endpoint,
            std::string("https://") + TEST_UPDATE_HOST + "/download/tessarine/update.json");
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);

  EXPECT_EQ(u["windows"], nlohmann::json::object({{"installMode", "passive"}}));

  const std::string key = u["pubkey"].get<std::string>();
  EXPECT_EQ(key, TEST_UPDATER_PUBKEY);
  // 152 Base64 characters decode to 152 × 3 / 4 = 114 bytes, the length checked next.
  EXPECT_EQ(key.size(), 152u);
  auto file = from_base64(key);
  ASSERT_EQ(file.size(), 114u);
  // Two lines of 56 characters, each ended by a line feed; the second is the key record.
  EXPECT_EQ(file[56], '\n');
  EXPECT_EQ(file[113], '\n');
  // Bytes 57 to 112 are the second line without its line feed; its 56 Base64 characters decode to
  // 42 bytes, which in the minisign public key format are a 2-byte algorithm tag, an 8-byte key id
  // and a 32-byte Ed25519 key.
  auto record = from_base64(std::string(file.begin() + 57, file.begin() + 113));
  ASSERT_EQ(record.size(), 42u);
  EXPECT_EQ(record[0], 'E');
  EXPECT_EQ(record[1], 'd');
}

TEST(AppSettings, PackageIdentity) {
  const PackageIdentity& p = manifest().package;
  EXPECT_EQ(p.name, "Orvane Keltor Tessarine");
  EXPECT_EQ(p.version.major, 0u);
  EXPECT_EQ(p.version.minor, 4u);
  EXPECT_EQ(p.version.patch, 0u);
  EXPECT_TRUE(p.version.pre.empty());
  EXPECT_TRUE(p.version.build.empty());
  EXPECT_EQ(p.version.to_string(), "0.4.0");
  EXPECT_EQ(p.authors, "Orvane Keltor");
  EXPECT_EQ(p.description, "Orvane Keltor Tessarine");
  EXPECT_EQ(p.package_name, "orvane-keltor-tessarine");
}

TEST(AppManifestRecord, Parts) {
  static const AssetTable assets{};
  AppManifest m = build_app_manifest(assets);
  ASSERT_TRUE(m.assets);
  // Compares addresses: the manifest's descriptor must be a separate object from the table passed
  // in.
  EXPECT_NE(m.assets.get(), &assets) << "the manifest owns a copy of the descriptor";
  EXPECT_FALSE(m.app_icon.has_value());
  ASSERT_TRUE(m.default_window_icon.has_value());
  EXPECT_EQ(m.default_window_icon->width, 32u);
  EXPECT_EQ(m.default_window_icon->height, 32u);
  ASSERT_TRUE(m.bridge_scripts.has_value());
  ASSERT_EQ(m.bridge_scripts->size(), 2u);
  // Order is checked too: the shell's bridge script first, then the updater's.
  EXPECT_EQ((*m.bridge_scripts)[0], shell_bridge_script());
  EXPECT_EQ((*m.bridge_scripts)[1], updater_bridge_script());
}

// ---- The generator refuses configuration it cannot carry faithfully -------------------------

struct ToolRun {
  // The wait status from pclose, or -1 when popen failed; only zero means the tool succeeded.
  int status;
  std::string output;
};

// Runs through the shell with stderr merged into stdout, so messages from either stream end up in
// output; reads until end of file.
ToolRun run_tool(const std::string& command) {
  ToolRun r{-1, {}};
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
  r.status = pclose(p);
  return r;
}

class Generator : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    auto path = dir_ / name;
    // The temporary ofstream is flushed and closed at the end of the statement, so the file is
    // complete when the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  static std::string source(const std::string& rel) {
    return std::string(TESSARINE_SOURCE_DIR) + "/" + rel;
  }
  // Wraps in single quotes so that spaces and most shell characters in a path reach the tool as
  // one argument.
  std::string q(const std::string& s) { return "'" + s + "'"; }

  // Every run writes out.cpp into the test's folder; the default key and host are inputs that
  // pass, unless a case overrides them.
  ToolRun generate(const std::string& app, const std::string& pubkey = TEST_UPDATER_PUBKEY,
                   const std::string& host = "updates.example.org") {
    return run_tool(std::string(TESSARINE_GEN_MANIFEST) + " --app " + q(app) + " --permissions " +
                    q(source("app/src/shell/permissions.json")) + " --update-host " + q(host) +
                    " --pubkey " + q(pubkey) + " --version 0.4.0 --out " +
                    q((dir_ / "out.cpp").string()) + " " +
                    q(source("app/capabilities/default.json")));
  }
  // Replaces only the first occurrence of from; a from missing from app.json fails the test but
  // still writes the unchanged text, so the run goes on.
  std::string app_with(const std::string& from, const std::string& to) {
    std::ifstream in(source("app/app.json"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return write("app.json", text);
  }

  // dir_ is initialised after temp_ because members are initialised in declaration order; dir_
  // reads temp_'s path, so temp_ must come first.
  tessarine::testing::TempDir temp_{"tessarine-gen"};
  const std::filesystem::path dir_ = temp_.path();
};

TEST_F(Generator, AcceptsTheShippedConfiguration) {
  ToolRun r = generate(source("app/app.json"));
  EXPECT_EQ(r.status, 0) << r.output;
  std::ifstream in(dir_ / "out.cpp");
  std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(code.find("https://updates.example.org/download/tessarine/update.json"),
            std::string::npos);
  // No "@TESSARINE_" placeholder may be left unfilled in the generated code.
  EXPECT_EQ(code.find("@TESSARINE_"), std::string::npos);
}

TEST_F(Generator, AcceptsTheRelaxingSwitchesOnlyWhenOff) {
  // A false or null value for a relaxing switch passes; the refusals below cover true and
  // non-boolean values.
  for (const char* setting :
       {"\"dangerousAcceptInvalidCerts\": false", "\"dangerous-accept-invalid-hostnames\": null"}) {
    SCOPED_TRACE(setting);
    // Inserting the setting just before "pubkey": puts it inside the same updater object, as a
    // sibling key.
    ToolRun r = generate(app_with("\"pubkey\":", std::string(setting) + ", \"pubkey\":"));
    EXPECT_EQ(r.status, 0) << r.output;
  }
}

TEST_F(Generator, RefusesFaultyConfiguration) {
  struct Case {
    const char* what;
    std::string from, to;
    std::string pubkey;
    std::string host;
    const char* message;
  };
  const std::string key = TEST_UPDATER_PUBKEY;
  const Case cases[] = {
      {"a version that is not semantic", "\"version\": \"0.4.0\"", "\"version\": \"0.4\"", key, "h",
       "is no semantic version"},
      {"a version other than the project's", "\"version\": \"0.4.0\"", "\"version\": \"0.5.0\"",
       key, "h", "differs from the project's version"},
      {"an unknown window key", "\"label\": \"main\"", "\"label\": \"main\", \"colour\": 1", key,
       "h", "`colour` is not a window setting"},
      {"a window key of the wrong type", "\"width\": 620", "\"width\": \"620\"", key, "h",
       "`width` must be a number"},
      {"a key that is no Base64", "", "", "not*base64", "h", "not standard Base64"},
      // The updater's reader refuses it too, so every update would fail.
      {"a key whose last character has stray bits", "", "", "aGVsbG9=", "h", "not standard Base64"},
      {"a key of another form", "", "", "aGVsbG8K", "h", "untrusted comment"},
      {"an empty update host", "", "", key, "", "TESSARINE_UPDATE_HOST is empty"},
      {"an update host with a path", "", "", key, "a.example/x", "must be a host name"},
      // The updater always checks certificates and host names; a switch that says otherwise
      // would be silently ignored.
      {"certificate checks relaxed",
       "\"pubkey\":", "\"dangerousAcceptInvalidCerts\": true, \"pubkey\":", key, "h",
       "`dangerousAcceptInvalidCerts` is not supported"},
      {"host name checks relaxed, kebab case",
       "\"pubkey\":", "\"dangerous-accept-invalid-hostnames\": true, \"pubkey\":", key, "h",
       "`dangerous-accept-invalid-hostnames` is not supported"},
      {"a relaxing switch that is no boolean",
       "\"pubkey\":", "\"dangerousAcceptInvalidHostnames\": \"no\", \"pubkey\":", key, "h",
       "`dangerousAcceptInvalidHostnames` is not supported"},
  };
  // An empty from means the shipped app.json is used unchanged, and only the key or host argument
  // is faulty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string app = c.from.empty() ? source("app/app.json") : app_with(c.from, c.to);
    ToolRun r = generate(app, c.pubkey, c.host);
    // Both a non-zero exit and the expected message are required, so a failure for some other
    // reason does not pass.
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace tessarine::manifest
