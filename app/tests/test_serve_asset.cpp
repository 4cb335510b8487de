// The shell's serving rules: requested path -> asset key, fallbacks, and page text repair.
#include <gtest/gtest.h>

#include "manifest/asset_table.h"
#include "test_asset_fixture.h"

using namespace tessarine::manifest;
using tessarine::testing::as_string;
using tessarine::testing::make_table;

namespace {

// Checks how serve_asset turns a requested path into a table key. It applies one round of
// percent-decoding, then adds a leading slash, then tries the exact key before adding ".html" or
// "/index.html", and finally falls back to "/index.html". The entry marked with a third field of
// true cannot be decompressed, so it counts as missing. Pages have invalid UTF-8 repaired, while
// other files keep their raw bytes. When the table has no "/index.html", a miss yields nothing.
const std::string kHome = "<p>home \xff</p>";  // one invalid UTF-8 byte
// The invalid byte is replaced by the three-byte UTF-8 sequence for U+FFFD, so the served page is
// two bytes longer than the stored one.
const std::string kHomeServed = "<p>home \xef\xbf\xbd</p>";

// "/notes" and "/notes.html" both exist so the exact-key rule can be told apart from the ".html"
// try. "/%41" holds a literal percent sign, which shows that decoding runs only once.
std::unique_ptr<tessarine::testing::TestTable> site() {
  return make_table({
      {"/index.html", kHome},
      {"/about.html", "about"},
      {"/docs/index.html", "docs"},
      {"/a b.txt", "spaced"},
      {"/data.bin", "\xff\xfe raw"},
      {"/broken.html", "never served", true},
      {"/notes", "plain notes"},
      {"/notes.html", "notes page"},
      {"/%41", "literal percent"},
  });
}

}  // namespace

// Every case must resolve to some key, because "/index.html" exists and catches every miss,
// including malformed escapes such as "%2" and "%zz".
TEST(ServeAsset, FindsKeysByTheFallbackRules) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"about", "/about.html"},
      {"/about.html/", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/a%20b.txt", "/a b.txt"},
      {"%2Fabout", "/about.html"},   // decoded before the leading "/" is added
      {"/about%2F", "/index.html"},  // "/about/" after decoding: no such key
      {"/notes", "/notes"},          // the exact key wins over ".html"
      {"/%2541", "/%41"},            // one round of decoding only
      {"/a%2", "/index.html"},       // an incomplete escape stays as text
      {"/a%zzb", "/index.html"},
      {"/nothing/here", "/index.html"},  // the last try
      {"//", "/index.html"},
      {"/broken.html", "/index.html"},  // does not decompress: treated as missing
      {"/broken", "/index.html"},
  };
  const auto t = site();
  for (const auto& c : cases) {
    const auto served = serve_asset(t->table, c.path);
    ASSERT_TRUE(served.has_value()) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
  }
}

TEST(ServeAsset, PagesAreMadeValidUtf8OtherFilesStayBytes) {
  const auto t = site();
  EXPECT_EQ(as_string(serve_asset(t->table, "/")->bytes), kHomeServed);
  EXPECT_EQ(as_string(serve_asset(t->table, "/data.bin")->bytes), "\xff\xfe raw");
  EXPECT_EQ(as_string(serve_asset(t->table, "/docs")->bytes), "docs");
  EXPECT_EQ(as_string(serve_asset(t->table, "/notes")->bytes), "plain notes");
}

// "/index.htm" is one letter short of the fallback key. Matching is exact, so this table has
// nothing to fall back on, and neither does the empty table.
TEST(ServeAsset, NothingFoundWithoutAnIndexPage) {
  const auto t = make_table({{"/about.html", "about"}, {"/index.htm", "almost"}});
  EXPECT_EQ(serve_asset(t->table, "/about")->key, "/about.html");
  for (const char* path : {"", "/", "/index", "/missing", "/index.ht"})
    EXPECT_FALSE(serve_asset(t->table, path).has_value()) << path;
  EXPECT_FALSE(serve_asset(make_table({})->table, "/").has_value());
}

// Uses the table built into the program, so the test is skipped when that table has no index page
// to resolve to.
TEST(ServeAsset, TheEmbeddedPageIsServedForTheWindowAddress) {
  const AssetTable& t = embedded_assets();
  if (!t.get_asset("/index.html")) GTEST_SKIP() << "no page embedded yet";
  const auto served = serve_asset(t, "index.html");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->key, "/index.html");
  EXPECT_EQ(serve_asset(t, "/no/such/file.png")->key, "/index.html");
}
