/*
 * Checks how RuntimeAuthority decides whether a command call may run, given the window label, the
 * webview label and the origin of the call. The shipped authority comes from the manifest built
 * over an empty asset table and is checked against a fixed list of allowed and refused calls.
 * Hand-built ResolvedAccess values then cover remote URL patterns, webview patterns and denials.
 * resolve answers with the matching grants or with nothing, and app_command_needs_grant says
 * whether application commands need a grant for a given origin.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "manifest/manifest.h"

namespace tessarine::manifest {
namespace {

// Both statics are built once, on the first call, and kept for the whole run, so the returned
// reference into the static manifest stays valid.
const RuntimeAuthority& shipped() {
  static const AssetTable assets{};
  static const AppManifest m = build_app_manifest(assets);
  return m.authority;
}

// The flag marks local content, and the URL is what remote grants match against.
const CallOrigin kLocal{true, "tessarine://localhost/index.html"};
const CallOrigin kRemote{false, "http://127.0.0.1:8000/index.html"};

TEST(RuntimeAuthority, ShippedGrants) {
  struct Case {
    const char* command;
    const char* window;
    const char* webview;
    CallOrigin origin;
    bool allowed;
  };
  const Case cases[] = {
      // The page's own two built-in calls, from the local page in main.
      {"plugin:app|version", "main", "main", kLocal, true},
      {"plugin:event|listen", "main", "main", kLocal, true},
      {"plugin:event|unlisten", "main", "main", kLocal, true},
      {"plugin:app|tessarine_version", "main", "main", kLocal, true},
      {"plugin:updater|check", "main", "main", kLocal, true},
      // Only the window labelled exactly main.
      {"plugin:app|version", "main2", "main2", kLocal, false},
      {"plugin:app|version", "Main", "Main", kLocal, false},
      {"plugin:app|version", "mai", "mai", kLocal, false},
      {"plugin:event|listen", "other", "main", kLocal, false},  // no webview pattern is granted
      // Never to a page that is not local content, even in main.
      {"plugin:app|version", "main", "main", kRemote, false},
      {"plugin:event|listen", "main", "main", kRemote, false},
      // Commands outside the default sets.
      {"plugin:window|close", "main", "main", kLocal, false},
      {"plugin:window|set_title", "main", "main", kLocal, false},
      {"plugin:app|app_hide", "main", "main", kLocal, false},
      {"plugin:webview|create_webview", "main", "main", kLocal, false},
      {"plugin:app|nothing", "main", "main", kLocal, false},
      // Application commands have no grants.
      {"sync", "main", "main", kLocal, false},
  };
  for (const auto& c : cases) {
    auto r = shipped().resolve(c.command, c.window, c.webview, c.origin);
    EXPECT_EQ(r.has_value(), c.allowed)
        << c.command << " from window " << c.window << (c.origin.local ? " (local)" : " (remote)");
    // Each allowed shipped call matches exactly one grant, and that grant's first window pattern
    // is the literal main.
    if (r) {
      ASSERT_EQ(r->size(), 1u);
      EXPECT_EQ((*r)[0].windows.at(0).text(), "main");
    }
  }
}

TEST(RuntimeAuthority, AppCommandsNeedGrantsOnlyOutsideLocalContent) {
  EXPECT_FALSE(shipped().app_command_needs_grant(kLocal));
  EXPECT_TRUE(shipped().app_command_needs_grant(kRemote));
  // Setting check_app_commands makes even local content need grants for application commands.
  ResolvedAccess strict;
  strict.check_app_commands = true;
  EXPECT_TRUE(runtime_authority_new({}, std::move(strict)).app_command_needs_grant(kLocal));
}

// Compiles a pattern and records a failure, naming the text, when the pattern does not compile.
GlobPattern glob(const char* text) {
  auto p = GlobPattern::compile(text);
  EXPECT_TRUE(p.ok()) << text;
  return *p;
}

// A grant for remote pages only. The URL pattern is kept both as text and as a shared compiled
// matcher, and the window label must match the given pattern.
CommandGrant remote_grant(const char* url_pattern, const char* window) {
  CommandGrant g;
  g.origin.local = false;
  g.origin.remote_pattern = url_pattern;
  g.origin.remote_matcher = std::make_shared<const GlobPattern>(glob(url_pattern));
  g.windows.push_back(glob(window));
  return g;
}

// A grant limited only by webview label. Its origin is left at the default, which the cases below
// treat as local content.
CommandGrant webview_grant(const char* webview) {
  CommandGrant g;
  g.webviews.push_back(glob(webview));
  return g;
}

// The rules the shipped table does not exercise: remote origins, webview patterns, denials.
TEST(RuntimeAuthority, OriginsWebviewsAndDenials) {
  ResolvedAccess a;
  // plugin:x|both gets one remote grant and one local grant, so each kind of origin finds exactly
  // one of them.
  a.allowed_commands["plugin:x|remote"].push_back(remote_grant("https://example.org/**", "main"));
  a.allowed_commands["plugin:x|webview"].push_back(webview_grant("panel-*"));
  a.allowed_commands["plugin:x|both"].push_back(remote_grant("https://example.org/**", "main"));
  a.allowed_commands["plugin:x|both"].push_back(webview_grant("main"));
  a.allowed_commands["plugin:x|denied"].push_back(webview_grant("main"));
  // The same pattern in both allowed and denied refuses the call. A denial for the webview other
  // blocks only calls that come from that webview.
  a.denied_commands["plugin:x|denied"].push_back(webview_grant("main"));
  a.allowed_commands["plugin:x|denied_elsewhere"].push_back(webview_grant("*"));
  a.denied_commands["plugin:x|denied_elsewhere"].push_back(webview_grant("other"));
  RuntimeAuthority auth = runtime_authority_new({}, std::move(a));

  const CallOrigin page{false, "https://example.org/app/index.html"};
  const CallOrigin elsewhere{false, "https://evil.example/app/index.html"};
  struct Case {
    const char* command;
    const char* window;
    const char* webview;
    CallOrigin origin;
    size_t grants;  // 0: refused
  };
  const Case cases[] = {
      {"plugin:x|remote", "main", "w", page, 1},
      {"plugin:x|remote", "main", "w", elsewhere, 0},
      {"plugin:x|remote", "main", "w", kLocal, 0},
      {"plugin:x|remote", "main2", "w", page, 0},
      {"plugin:x|webview", "any", "panel-1", kLocal, 1},
      {"plugin:x|webview", "any", "panel", kLocal, 0},
      {"plugin:x|both", "main", "main", page, 1},    // the local grant does not fit a remote page
      {"plugin:x|both", "main", "main", kLocal, 1},  // nor the remote one a local page
      {"plugin:x|denied", "main", "main", kLocal, 0},
      {"plugin:x|denied_elsewhere", "main", "main", kLocal, 1},
      {"plugin:x|denied_elsewhere", "main", "other", kLocal, 0},
  };
  for (const auto& c : cases) {
    auto r = auth.resolve(c.command, c.window, c.webview, c.origin);
    // The size counts matching grants, so 1 means one grant fit and 0 means the call was refused.
    EXPECT_EQ(r ? r->size() : 0u, c.grants) << c.command << " window " << c.window << " webview "
                                            << c.webview << " at " << c.origin.url;
    if (r) {
      // Each returned grant has the same local flag as the call, so a grant never fits the
      // opposite kind of page.
      for (const auto& g : *r) EXPECT_EQ(g.origin.local, c.origin.local);
    }
  }
}

}  // namespace
}  // namespace tessarine::manifest
