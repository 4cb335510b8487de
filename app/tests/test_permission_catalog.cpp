/*
 * Tests the generated app manifest: the permission catalogue of plugin entries with their default
 * sets, and the grant table resolved from them for the main window. One manifest is built from an
 * empty asset table and shared by all cases through function-local statics; catalog() and grants()
 * read parts of it. The tests check entry counts, allow/deny naming pairs, the stored order of
 * keys, and that the grant table equals the commands reached through the default sets, which are
 * worked out again here. The last test runs the generator program on small inputs and expects it
 * to refuse inconsistent data with a given message.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "test_files.h"

namespace tessarine::manifest {
namespace {

using Names = std::vector<std::string>;

// Built on the first call and kept for the whole run. Initialisation of a function-local static is
// thread-safe in C++, and every later call returns the same object.
const AppManifest& manifest() {
  static const AssetTable assets{};
  static const AppManifest m = build_app_manifest(assets);
  return m;
}
const PermissionCatalog& catalog() {
  return manifest().authority.catalog();
}
const GrantTable& grants() {
  return manifest().authority.access().allowed_commands;
}

// Keys are copied in the map's iteration order, so comparing with an expected list checks order as
// well as membership.
template <class Map>
Names keys_of(const Map& m) {
  Names out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

// Answers list.size() when name is absent, so a missing name compares as coming after every
// present one. Callers that need the name to exist must check against size first.
size_t position(const Names& list, const std::string& name) {
  return static_cast<size_t>(std::find(list.begin(), list.end(), name) - list.begin());
}

TEST(PermissionCatalog, EntriesCountsAndDefaultSets) {
  struct Case {
    const char* key;
    size_t commands;
    size_t default_size;
    const char* first_default;  // stored order, not key order
  };
  // Each entry holds one allow and one deny permission per command, hence 2 * commands. core has
  // no commands; its default set names the nine other core entries' sets.
  const Case cases[] = {
      {"core", 0, 9, "core:path:default"},
      {"core:app", 15, 8, "allow-version"},
      {"core:event", 4, 4, "allow-listen"},
      {"core:image", 5, 5, "allow-new"},
      {"core:menu", 22, 22, "allow-new"},
      {"core:path", 8, 8, "allow-resolve-directory"},
      {"core:resources", 1, 1, "allow-close"},
      {"core:tray", 12, 12, "allow-new"},
      {"core:webview", 18, 4, "allow-get-all-webviews"},
      {"core:window", 78, 28, "allow-get-all-windows"},
      {"updater", 4, 4, "allow-check"},
  };
  Names expected_keys;
  for (const auto& c : cases) expected_keys.push_back(c.key);
  EXPECT_EQ(keys_of(catalog()), expected_keys);

  // Summed over the table, 15+4+5+22+8+1+12+18+78+4 gives 167 commands and so 334 permissions. The
  // default sizes other than core's nine give 8+4+5+22+8+1+12+4+28+4 = 96, the size the grant
  // table must have.
  size_t commands = 0, permissions = 0, allow_in_defaults = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const PluginPermissions& e = catalog().at(c.key);
    EXPECT_EQ(e.permissions.size(), 2 * c.commands);
    ASSERT_TRUE(e.default_set.has_value());
    EXPECT_EQ(e.default_set->identifier, "default");
    EXPECT_EQ(e.default_set->description, "");
    ASSERT_EQ(e.default_set->permissions.size(), c.default_size);
    EXPECT_EQ(e.default_set->permissions.front(), c.first_default);
    EXPECT_TRUE(e.permission_sets.empty());
    EXPECT_FALSE(e.scope_schema.has_value());
    commands += c.commands;
    permissions += e.permissions.size();
    if (std::string(c.key) != "core") allow_in_defaults += c.default_size;
  }
  EXPECT_EQ(commands, 167u);
  EXPECT_EQ(permissions, 334u);
  EXPECT_EQ(allow_in_defaults, 96u);

  // core's set is compared in full because its stored order differs from the key order of the
  // catalogue.
  EXPECT_EQ(catalog().at("core").default_set->permissions,
            (Names{"core:path:default", "core:event:default", "core:window:default",
                   "core:webview:default", "core:app:default", "core:image:default",
                   "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_TRUE(catalog().at("core").permissions.empty()) << "core names sets, not permissions";
  EXPECT_EQ(catalog().at("core:app").default_set->permissions,
            (Names{"allow-version", "allow-name", "allow-tessarine-version", "allow-identifier",
                   "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                   "allow-supports-multiple-windows"}));
}

TEST(PermissionCatalog, EveryPermissionFollowsTheNamingRule) {
  for (const auto& [key, e] : catalog()) {
    SCOPED_TRACE(key);
    bool seen_deny = false;
    // The identifier must be the prefix plus the command with '_' turned into '-'. For example,
    // remove_at gives allow-remove-at, and its partner deny-remove-at must exist in the same
    // entry.
    for (const auto& [id, p] : e.permissions) {
      EXPECT_EQ(p.identifier, id);
      EXPECT_FALSE(p.description.has_value());
      EXPECT_FALSE(p.scope.allow || p.scope.deny);
      EXPECT_FALSE(p.platforms.has_value());
      EXPECT_EQ(p.trailing_number, 0u);
      const bool allow = id.rfind("allow-", 0) == 0;
      ASSERT_TRUE(allow || id.rfind("deny-", 0) == 0) << id;
      // In the map's iteration order every allow permission must come before the first deny
      // permission.
      if (allow) {
        EXPECT_FALSE(seen_deny) << id << " after a deny permission";
      }
      seen_deny = seen_deny || !allow;
      const auto& granted = allow ? p.commands.allow : p.commands.deny;
      const auto& other = allow ? p.commands.deny : p.commands.allow;
      ASSERT_EQ(granted.size(), 1u) << id;
      EXPECT_TRUE(other.empty()) << id;
      std::string spelled = granted[0];
      std::replace(spelled.begin(), spelled.end(), '_', '-');
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + spelled);
      EXPECT_EQ(e.permissions.count((allow ? "deny-" : "allow-") + spelled), 1u)
          << "pair of " << id;
    }
    // A default set names only allow permissions of its own entry (core: the nine sets).
    for (const auto& name : e.default_set->permissions) {
      if (key == "core") {
        // A core name such as core:path:default is cut at its last ':' to core:path, which must be
        // a catalogue key.
        EXPECT_TRUE(catalog().count(name.substr(0, name.rfind(':')))) << name;
      } else {
        EXPECT_EQ(name.rfind("allow-", 0), 0u) << name;
        EXPECT_EQ(e.permissions.count(name), 1u) << name;
      }
    }
  }
}

TEST(PermissionCatalog, OrdersThatTheBytesGive) {
  // Positions follow byte-wise comparison of identifiers. A name sorts before its own longer
  // extension, and '-' (0x2D) sorts before letters, so window-menu precedes windows-menu.
  const Names menu = keys_of(catalog().at("core:menu").permissions);
  EXPECT_LT(position(menu, "allow-remove"), position(menu, "allow-remove-at"));
  EXPECT_LT(position(menu, "allow-set-as-help-menu-for-nsapp"),
            position(menu, "allow-set-as-window-menu"));
  EXPECT_LT(position(menu, "allow-set-as-window-menu"),
            position(menu, "allow-set-as-windows-menu-for-nsapp"));
  EXPECT_EQ(catalog().at("core:menu").permissions.at("allow-remove-at").commands.allow,
            Names{"remove_at"});

  // allow-new exists in exactly three entries, and in each it maps to the bare command new.
  for (const char* key : {"core:image", "core:menu", "core:tray"}) {
    EXPECT_EQ(catalog().at(key).permissions.at("allow-new").commands.allow, Names{"new"}) << key;
  }
  size_t with_new = 0;
  for (const auto& [key, e] : catalog()) with_new += e.permissions.count("allow-new");
  EXPECT_EQ(with_new, 3u);

  // The shell-version command sits where its bytes put it.
  const Names app = keys_of(catalog().at("core:app").permissions);
  // By byte order supports-multiple-windows < tessarine-version < version, and the checks require
  // these three to sit next to each other.
  EXPECT_EQ(position(app, "allow-tessarine-version"),
            position(app, "allow-supports-multiple-windows") + 1);
  EXPECT_EQ(position(app, "allow-version"), position(app, "allow-tessarine-version") + 1);
}

TEST(PermissionCatalog, SevenAppCommandsOutsideEveryDefaultSet) {
  // These are the allow permissions of core:app that its default set leaves out, listed in map
  // order. None of them may have a grant.
  const Names outside = {
      "app_hide",          "app_show",      "default_window_icon", "fetch_data_store_identifiers",
      "remove_data_store", "set_app_theme", "set_dock_visibility"};
  const auto& app = catalog().at("core:app");
  Names found;
  for (const auto& [id, p] : app.permissions) {
    if (id.rfind("allow-", 0) != 0) continue;
    const auto& d = app.default_set->permissions;
    if (std::find(d.begin(), d.end(), id) == d.end()) found.push_back(p.commands.allow[0]);
  }
  EXPECT_EQ(found, outside);
  // Grant keys take the form plugin:<group>|<command>, where group is the entry key without its
  // core: prefix.
  for (const auto& c : outside) EXPECT_EQ(grants().count("plugin:app|" + c), 0u) << c;
}

// ---- The grant table ------------------------------------------------------------------------

// What the catalogue says the default sets allow, resolved here independently of the generator.
std::set<std::string> commands_of_default_sets() {
  // Takes the entries named by core's default set, plus updater, which core does not name. For
  // each permission in an entry's default set it adds every allowed command; for example core:app
  // with allow-version gives plugin:app|version.
  std::set<std::string> out;
  std::vector<std::string> entries;
  for (const auto& name : catalog().at("core").default_set->permissions) {
    entries.push_back(name.substr(0, name.rfind(':')));
  }
  entries.push_back("updater");
  for (const auto& key : entries) {
    const auto& e = catalog().at(key);
    std::string group = key.rfind("core:", 0) == 0 ? key.substr(5) : key;
    for (const auto& id : e.default_set->permissions) {
      for (const auto& cmd : e.permissions.at(id).commands.allow) {
        out.insert("plugin:" + group + "|" + cmd);
      }
    }
  }
  return out;
}

TEST(GrantTable, KeysMatchTheGrantedSets) {
  const Names keys = keys_of(grants());
  // 96 matches the sum of the non-core default-set sizes, since each allow permission grants one
  // command.
  ASSERT_EQ(keys.size(), 96u);
  EXPECT_EQ(keys.front(), "plugin:app|bundle_type");
  EXPECT_EQ(keys.back(), "plugin:window|title");
  std::set<std::string> expected = commands_of_default_sets();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);

  Names groups;
  for (const auto& k : keys) {
    // Cuts after the 7-character "plugin:" prefix up to the '|'. A group that came back later in
    // the list would appear twice and fail the comparison.
    std::string g = k.substr(7, k.find('|') - 7);
    if (groups.empty() || groups.back() != g) groups.push_back(g);
  }
  EXPECT_EQ(groups, (Names{"app", "event", "image", "menu", "path", "resources", "tray", "updater",
                           "webview", "window"}));

  // In each pair the first key is a prefix of the second, or the two differ at '_' against a
  // letter. Both keys are checked present first, so a missing key cannot pass as the last
  // position.
  const std::pair<const char*, const char*> before[] = {
      {"plugin:menu|remove", "plugin:menu|remove_at"},
      {"plugin:path|resolve", "plugin:path|resolve_directory"},
      {"plugin:event|emit", "plugin:event|emit_to"},
      {"plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu"},
      {"plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp"},
      {"plugin:app|supports_multiple_windows", "plugin:app|tessarine_version"},
      {"plugin:app|tessarine_version", "plugin:app|version"},
  };
  for (const auto& [a, b] : before) {
    ASSERT_LT(position(keys, a), keys.size()) << a;
    ASSERT_LT(position(keys, b), keys.size()) << b;
    EXPECT_LT(position(keys, a), position(keys, b)) << a << " before " << b;
  }
  for (const char* k : {"plugin:image|new", "plugin:menu|new", "plugin:tray|new",
                        "plugin:app|version", "plugin:event|listen", "plugin:event|unlisten",
                        "plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                        "plugin:updater|download_and_install"}) {
    EXPECT_EQ(grants().count(k), 1u) << k;
  }
  // Commands outside the default sets, and bare names with no plugin: prefix, must have no grant.
  for (const char* k :
       {"plugin:app|app_hide", "plugin:window|close", "plugin:window|set_title",
        "plugin:webview|create_webview", "sync", "detect_wow", "validate_path", "pick_folder",
        "wow_running", "talent_status", "refresh_spec", "check_update", "install_update"}) {
    EXPECT_EQ(grants().count(k), 0u) << k;
  }
}

TEST(GrantTable, EveryGrantIsLocalToMain) {
  // Each key carries exactly one grant: local origin, the window named main, no webview list and
  // no scope.
  for (const auto& [key, list] : grants()) {
    SCOPED_TRACE(key);
    ASSERT_EQ(list.size(), 1u);
    const CommandGrant& g = list[0];
    EXPECT_TRUE(g.origin.local);
    ASSERT_EQ(g.windows.size(), 1u);
    EXPECT_EQ(g.windows[0].text(), "main");
    EXPECT_TRUE(g.webviews.empty());
    EXPECT_FALSE(g.scope_id.has_value());
  }
  const ResolvedAccess& a = manifest().authority.access();
  EXPECT_TRUE(a.denied_commands.empty());
  EXPECT_TRUE(a.command_scopes.empty());
  EXPECT_TRUE(a.global_scopes.empty());
  EXPECT_FALSE(a.check_app_commands);
}

// ---- The generator checks the catalogue data and the capability against each other ----------

std::string run_generator(const std::filesystem::path& dir, const std::string& permissions,
                          const std::string& capability, int& status) {
  // Writes the text to a file in dir and returns its path wrapped in single quotes for the shell
  // command line.
  auto put = [&](const char* name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return "'" + (dir / name).string() + "'";
  };
  // Runs the generator through the shell with the app description from the source tree, the two
  // written files and a fixed update host and key. stderr is merged into the output so the message
  // can be searched.
  std::string cmd = std::string(TESSARINE_GEN_MANIFEST) + " --app '" + TESSARINE_SOURCE_DIR +
                    "/app/app.json' --permissions " + put("permissions.json", permissions) +
                    " --update-host h --pubkey " + TEST_UPDATER_PUBKEY + " --out '" +
                    (dir / "out.cpp").string() + "' " + put("capability.json", capability) +
                    " 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  // If popen fails, status keeps the caller's value (-1 in the test) and the output is empty.
  if (!p) return out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose returns the shell's wait status, which is 0 only for a normal zero exit.
  status = pclose(p);
  return out;
}

TEST(GeneratorChecks, InconsistentDataStopsTheBuild) {
  const std::string perms =
      R"({"core": {"default": ["core:app:default"]},
          "core:app": {"commands": ["version", "name"], "default": ["allow-version"]}})";
  const std::string cap =
      R"({"identifier": "t", "windows": ["main"], "permissions": ["core:default"]})";
  struct Case {
    const char* what;
    std::string permissions, capability;
    const char* message;
  };
  // The first case shows the base data is accepted. Each later case changes the permissions or the
  // capability so that it is wrong in one way.
  const Case cases[] = {
      {"consistent data", perms, cap, nullptr},
      {"a default set naming a missing permission",
       R"({"core:app": {"commands": ["version"], "default": ["allow-name"]}})",
       R"({"identifier": "t", "windows": ["main"], "permissions": ["core:app:default"]})",
       "`core:app:allow-name` is no permission of `core:app`"},
      {"a set of an unknown plugin", R"({"core": {"default": ["core:nothing:default"]}})", cap,
       "names the unknown plugin `core:nothing`"},
      {"a capability naming an unknown permission", perms,
       R"({"identifier": "t", "windows": ["main"], "permissions": ["core:app:allow-hide"]})",
       "is no permission of `core:app`"},
      {"a reference without its plugin", perms,
       R"({"identifier": "t", "windows": ["main"], "permissions": ["default"]})",
       "names no plugin"},
      {"a command listed twice",
       R"({"core:app": {"commands": ["version", "version"], "default": []}})", cap,
       "`version` is listed twice"},
      {"a command written with '-'", R"({"core:app": {"commands": ["a-b"], "default": []}})", cap,
       "must be lower-case letters and '_'"},
      {"sets naming each other in a circle",
       R"({"core": {"default": ["core:app:default"]}, "core:app": {"commands": [], "default": ["core:default"]}})",
       cap, "in a circle"},
      {"a window pattern that does not compile", perms,
       R"({"identifier": "t", "windows": ["main["], "permissions": ["core:default"]})",
       "unclosed character class"},
      {"a remote origin", perms,
       R"({"identifier": "t", "windows": ["main"], "remote": {"urls": ["https://x/*"]}, "permissions": []})",
       "`remote` is not a setting this generator knows"},
  };
  // All cases share one directory; each run overwrites permissions.json, capability.json and
  // out.cpp.
  tessarine::testing::TempDir temp("tessarine-gen-checks");
  const auto& dir = temp.path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int status = -1;
    std::string out = run_generator(dir, c.permissions, c.capability, status);
    // A null message means success is expected. Otherwise the status must be non-zero and the
    // message must appear somewhere in the combined output.
    if (!c.message) {
      EXPECT_EQ(status, 0) << out;
    } else {
      EXPECT_NE(status, 0) << out;
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
  }
}

}  // namespace
}  // namespace tessarine::manifest
