// The embedded asset table and the perfect-hash maps it is made of.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

#include "embed_phf.h"
#include "embed_policy_hash.h"
#include "manifest/asset_table.h"
#include "manifest/siphash.h"
#include "test_asset_fixture.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace tessarine::manifest;
using tessarine::testing::as_string;
using tessarine::testing::make_table;
using tessarine::testing::read_file;
using tessarine::tools::generate_phf;
using tessarine::tools::policy_hash_text;

namespace {

// Both folders are set by the build as macros. HTML pages are read from the configured copy, and
// every other file from the front-end folder itself.
const fs::path kFrontend = TESSARINE_FRONTEND_DIR;
const fs::path kConfigured = TESSARINE_ASSETS_CONFIGURED_DIR;

// Key -> the bytes the table must give back (pages after the build filled in their settings).
std::vector<std::pair<std::string, std::string>> expected_files() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : fs::recursive_directory_iterator(kFrontend)) {
    if (!e.is_regular_file()) continue;
    const fs::path rel = fs::relative(e.path(), kFrontend);
    // Only .html files take the configured copy, since the build fills settings into pages only. A
    // file such as main.js is compared as it sits in the front-end folder.
    const fs::path from = rel.extension() == ".html" ? kConfigured / rel : e.path();
    // Keys use generic separators after a leading slash, so assets/a.png becomes "/assets/a.png".
    out.emplace_back("/" + rel.generic_string(), read_file(from));
  }
  // Sorting fixes the order. The script-hash check relies on it when it compares global hashes
  // index by index.
  std::sort(out.begin(), out.end());
  return out;
}

// Copies a byte span into a string, so stored bytes can be compared with decoded ones.
std::string bytes_string(Bytes b) {
  return {b.begin(), b.end()};
}

}  // namespace

// The hash itself, checked against published SipHash values (key 00..0f, message 00 01 ..) and,
// for the 1-3 rounds the maps use, against Python's own str/bytes hash (SipHash-1-3, zero key
// when PYTHONHASHSEED=0).
TEST(SipHash, MatchesPublishedValues) {
  // The key bytes 00..0f read little-endian give these two words. msg is bytes 0..14, one full
  // 8-byte block plus a 7-byte tail. Its first 8 bytes give a whole block with an empty tail.
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  std::string msg;
  for (int i = 0; i < 15; ++i) msg.push_back(static_cast<char>(i));
  EXPECT_EQ((siphash64<2, 4>(k0, k1, "")), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ((siphash64<2, 4>(k0, k1, msg)), 0xa129ca6149be45e5ULL);
  EXPECT_EQ((siphash64<2, 4>(k0, k1, msg.substr(0, 8))), 0x93f5f5799a932462ULL);
  // The 128-bit variant returns two words, h1 then h2, and each is checked for the empty message
  // and for a single zero byte.
  const SipHash128 empty = siphash128<2, 4>(k0, k1, "");
  EXPECT_EQ(empty.h1, 0xe6a825ba047f81a3ULL);
  EXPECT_EQ(empty.h2, 0x930255c71472f66dULL);
  const SipHash128 one = siphash128<2, 4>(k0, k1, std::string_view("\0", 1));
  EXPECT_EQ(one.h1, 0x44af996bd8c187daULL);
  EXPECT_EQ(one.h2, 0x45fc229b11597634ULL);
  EXPECT_EQ((siphash64<1, 3>(0, 0, "abc")), 0xc03bc3a0042630f2ULL);
  EXPECT_EQ((siphash64<1, 3>(0, 0, "hello world, sip")), 0x7fc0b9d0d55312c4ULL);
}

TEST(EmbeddedAssets, HoldsEveryFrontEndFileUnderItsKey) {
  const AssetTable& t = embedded_assets();
  const auto expected = expected_files();
  // An empty list would let every loop below pass vacuously, so it is refused first.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(t.files.entries.size(), expected.size());
  // There is one displacement pair per five keys, rounded up: 11 files give (11 + 4) / 5 = 3
  // pairs.
  EXPECT_EQ(t.files.disps.size(), (expected.size() + 4) / 5);
  for (const auto& [key, plain] : expected) {
    SCOPED_TRACE(key);
    const auto got = t.get_asset(key);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(as_string(*got), plain);
    // Keys are compared byte for byte: the shell adds the leading "/" before it asks.
    EXPECT_FALSE(t.get_asset(key.substr(1)).has_value());
    EXPECT_FALSE(t.get_asset(key + "/").has_value());
    // A trailing zero byte makes a different key, because keys are compared over their full
    // length.
    EXPECT_FALSE(t.get_asset(key + std::string(1, '\0')).has_value());
  }
  // This is guarded because the folder need not hold an index page. When it does, a missing slash,
  // other letter case or a shorter extension must not reach it.
  if (fs::exists(kFrontend / "index.html")) {
    EXPECT_TRUE(t.get_asset("/index.html").has_value());
    EXPECT_FALSE(t.get_asset("index.html").has_value());
    EXPECT_FALSE(t.get_asset("/INDEX.HTML").has_value());
    EXPECT_FALSE(t.get_asset("/index.htm").has_value());
  }
  // The empty key, the bare root, a folder name and a doubled slash are not normalized into a real
  // entry.
  for (const char* unknown : {"", "/", "/nothing-here.js", "/assets", "/assets/", "//index.html"})
    EXPECT_FALSE(t.get_asset(unknown).has_value()) << unknown;
}

TEST(EmbeddedAssets, PagesHaveTheirBuildSettingsFilledIn) {
  for (const auto& [key, plain] : expected_files()) {
    if (!key.ends_with(".html")) continue;
    // Both the configured source and the decoded page must lack the marker, so an unfilled page
    // cannot pass by matching its own source.
    EXPECT_EQ(plain.find("@TESSARINE_"), std::string::npos) << key;
    const auto got = embedded_assets().get_asset(key);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(as_string(*got).find("@TESSARINE_"), std::string::npos) << key;
  }
}

TEST(EmbeddedAssets, IteratesStoredBytesInTableOrder) {
  const AssetTable& t = embedded_assets();
  // iter_assets yields each key with its stored, still-compressed bytes, in the order of the
  // table's entries.
  const auto items = t.iter_assets();
  ASSERT_EQ(items.size(), t.files.entries.size());
  std::set<std::string_view> keys;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& [key, stored] = items[i];
    EXPECT_EQ(key, t.files.entries[i].first);
    keys.insert(key);
    const auto plain = t.get_asset(key);
    ASSERT_TRUE(plain.has_value()) << key;
    // Still the Brotli stream, not the file.
    EXPECT_NE(bytes_string(stored), as_string(*plain)) << key;
    EXPECT_EQ(as_string(*plain), as_string(*t.get_asset(key)));
  }
  // A set as large as the list shows that no key appears twice.
  EXPECT_EQ(keys.size(), items.size());
}

TEST(EmbeddedAssets, EachScriptHasOneGlobalPolicyHash) {
  const AssetTable& t = embedded_assets();
  std::vector<std::string> expected;
  for (const auto& [key, plain] : expected_files())
    if (key.ends_with(".js")) expected.push_back(policy_hash_text(plain));
  ASSERT_EQ(t.global_hashes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(t.global_hashes[i].kind, PolicyHash::Kind::Script);
    EXPECT_EQ(t.global_hashes[i].text, expected[i]);
    // The 53 characters are "'sha256-" (8), the base64 of a 32-byte digest (44) and the closing
    // quote (1).
    EXPECT_EQ(t.global_hashes[i].text.size(), 53u);
  }
  // With no per-page hashes, every page name gets exactly the global list back, including unknown
  // and empty names.
  EXPECT_TRUE(t.page_hashes.entries.empty());
  for (const char* page : {"/index.html", "index.html", "/unknown.html", ""}) {
    const auto hashes = t.page_policy_hashes(page);
    ASSERT_EQ(hashes.size(), t.global_hashes.size()) << page;
    for (size_t i = 0; i < hashes.size(); ++i) EXPECT_EQ(hashes[i].text, expected[i]);
  }
}

TEST(EmbeddedAssets, ScriptIsStoredWithItsCrLfLineEnds) {
  const fs::path js = kFrontend / "main.js";
  if (!fs::exists(js)) GTEST_SKIP() << "no main.js";
  const std::string raw = read_file(js);
  // The script must really hold CRLF, or the next check could not tell a raw file from a converted
  // one.
  ASSERT_NE(raw.find("\r\n"), std::string::npos);
  // The served script equals the raw file, so line ends are changed only for hashing.
  EXPECT_EQ(as_string(*embedded_assets().get_asset("/main.js")), raw);
  // The hash is of the LF text.
  EXPECT_EQ(policy_hash_text(raw), policy_hash_text(tessarine::tools::normalize_line_ends(raw)));
}

TEST(PolicyHash, TextIsQuotedSha256OfTheLfText) {
  // Digests from: printf '<text>' | openssl dgst -sha256 -binary | base64
  struct Case {
    std::string_view script;
    std::string_view base64;
  } cases[] = {
      {"a\r\nb\r\n", "kRFp3arxRq/1OfWMJsSJrzuJLf8P4oPBwmTGWuWqWaI="},  // of "a\nb\n"
      {"a\nb\n", "kRFp3arxRq/1OfWMJsSJrzuJLf8P4oPBwmTGWuWqWaI="},
      {"x\ry\r\n", "UhAWnaSeJwT3spO3KlYlF/xmPwu7mqgHRlXh7a5FIW4="},  // a lone CR stays
      {"a\r\r\n", "jkYhN5eG70Kk/sFVzVJcKR3X2zwf3jR4Ui9PYcA/0b0="},   // of "a\r\n"
      {"", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
  };
  for (const auto& c : cases) {
    // Each CR LF pair becomes LF, one pair at a time, and a CR that no LF follows is kept. The
    // empty script still yields a full quoted digest.
    const std::string text = policy_hash_text(c.script);
    EXPECT_EQ(text, "'sha256-" + std::string(c.base64) + "'");
    EXPECT_EQ(text.size(), 53u);
  }
}

// Placement from the embedder's own generator, for key sets the front-end folder does not have.
TEST(PerfectHash, EveryKeyFindsItsOwnEntry) {
  // The sets cover a single key, the empty key, zero bytes, keys that differ only in case, long
  // keys that differ only in their last byte or length, and 2000 keys.
  std::vector<std::vector<std::string>> sets = {
      {"/only"},
      {"/index.html", "/main.js", "/styles.css", "/assets/a.png", "/assets/b.svg"},
      {"/a", "/b", "/c", "/d", "/e", "/f"},  // six keys: two displacement pairs
      {"", "/", std::string("\0", 1), std::string("\0\0", 2), "a", "A", "aa"},
      {std::string(10000, 'x'), std::string(9999, 'x') + "y", std::string(10001, 'x')},
  };
  std::vector<std::string> many;
  for (int i = 0; i < 2000; ++i) many.push_back("/file-" + std::to_string(i) + ".txt");
  sets.push_back(many);

  for (const auto& keys : sets) {
    SCOPED_TRACE(keys.size());
    std::vector<tessarine::testing::TestFile> files;
    for (const auto& k : keys) files.push_back({k, "content of " + k});
    const auto t = make_table(files);
    // Six keys give (6 + 4) / 5 = 2 pairs, one key gives 1, and 2000 keys give 400.
    EXPECT_EQ(t->layout.disps.size(), (keys.size() + 4) / 5);
    // slots gives, for each table position, the index of the input key placed there. make_table
    // reads keys and stored bytes through it.
    std::vector<size_t> slots = t->layout.slots;
    std::sort(slots.begin(), slots.end());
    for (size_t i = 0; i < slots.size(); ++i) ASSERT_EQ(slots[i], i);  // a permutation
    for (const auto& k : keys) {
      const auto got = t->table.get_asset(k);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(as_string(*got), "content of " + k);
    }
  }
}

TEST(PerfectHash, UnknownKeysLandOnSomeEntryAndAreRejected) {
  std::vector<tessarine::testing::TestFile> files;
  for (const char* k : {"/index.html", "/main.js", "/styles.css", "/assets/a.png", "/assets/b"})
    files.push_back({k, k});
  const auto t = make_table(files);
  // A fixed seed keeps the 5000 random keys, each 0 to 23 arbitrary bytes, the same on every run.
  std::mt19937 rng(7);
  for (int i = 0; i < 5000; ++i) {
    std::string k(rng() % 24, '\0');
    for (char& c : k) c = static_cast<char>(rng());
    // A perfect hash sends every input to some entry, so a hit is allowed only for a real key. get
    // must compare the stored key and not trust the slot alone.
    if (t->table.files.get(k) != nullptr) {
      EXPECT_TRUE(std::find(t->keys.begin(), t->keys.end(), k) != t->keys.end());
    }
  }
  // Prefixes and extensions of real keys share their leading bytes but not their entry.
  for (const char* k : {"/index.htm", "/index.html5", "/main", "/assets/", "/assets/a.pn"})
    EXPECT_EQ(t->table.files.get(k), nullptr) << k;
}

TEST(PerfectHash, EmptyMapAnswersAbsent) {
  // No keys gives no displacement pairs and no slots, and every lookup must still answer absent.
  const auto t = make_table({});
  EXPECT_TRUE(t->layout.disps.empty());
  EXPECT_TRUE(t->layout.slots.empty());
  for (const char* k : {"", "/", "/index.html"}) {
    EXPECT_EQ(t->table.files.get(k), nullptr);
    EXPECT_FALSE(t->table.get_asset(k).has_value());
  }
  EXPECT_TRUE(t->table.iter_assets().empty());
  EXPECT_TRUE(t->table.page_policy_hashes("/index.html").empty());
  // A value-initialized map with no pairs or entries must behave like one built from no files.
  const PhfMap<std::span<const PolicyHash>> empty{};
  EXPECT_EQ(empty.get("/index.html"), nullptr);
}

TEST(PerfectHash, LayoutIsDeterministicAndRefusesRepeatedKeys) {
  const std::vector<std::string> keys = {"/x", "/y", "/z", "/w"};
  // Two runs on the same keys must agree in hash key, pairs and slots, so the same inputs give the
  // same layout.
  const auto a = generate_phf(keys), b = generate_phf(keys);
  EXPECT_EQ(a.key, b.key);
  EXPECT_EQ(a.disps, b.disps);
  EXPECT_EQ(a.slots, b.slots);
  // A repeated key cannot hold two entries, so the generator throws invalid_argument.
  EXPECT_THROW(generate_phf(std::vector<std::string>{"/x", "/y", "/x"}), std::invalid_argument);
}

TEST(PerfectHash, IndexWrapsModulo2To32BeforeTheTableLength) {
  // f1 * d1 + f2 + d2 overflows 32 bits; the sum is taken modulo 2^32 first.
  const PhfHashes h{0, 0xffffffffu, 0xfffffff0u};
  const std::pair<uint32_t, uint32_t> disp[] = {{3u, 20u}};
  // 3 * 0xffffffff + 0xfffffff0 + 20 = 0x400000001, which wraps to 1, so the index is 1 % 7 = 1.
  // Without wrapping, the same sum gives 3 mod 7, which the next check rules out.
  const uint32_t mixed = static_cast<uint32_t>((20ull + 0xffffffffull * 3 + 0xfffffff0ull));
  EXPECT_EQ(phf_index(h, disp, 7), mixed % 7);
  EXPECT_NE(phf_index(h, disp, 7), (20ull + 0xffffffffull * 3 + 0xfffffff0ull) % 7);
}

TEST(Brotli, RoundTripsAndRefusesBytesThatDoNotDecompress) {
  // 200000 random bytes barely compress, while 50000 repeated letters compress very well. Together
  // with the empty and one-byte files they cover both ends of the range.
  std::string random_bytes(200000, '\0');
  std::mt19937 rng(3);
  for (char& c : random_bytes) c = static_cast<char>(rng());
  const std::string text = std::string(50000, 'a') + "end";
  // The corrupt entries hold half of a real stream, so even empty content cut in half must not
  // decode as empty.
  const auto t = make_table({
      {"/empty", ""},
      {"/one", "x"},
      {"/text", text},
      {"/random", random_bytes},
      {"/truncated", text, true},
      {"/truncated-empty", "", true},
  });
  EXPECT_EQ(as_string(*t->table.get_asset("/empty")), "");
  EXPECT_EQ(as_string(*t->table.get_asset("/one")), "x");
  EXPECT_EQ(as_string(*t->table.get_asset("/text")), text);
  EXPECT_EQ(as_string(*t->table.get_asset("/random")), random_bytes);
  EXPECT_FALSE(t->table.get_asset("/truncated").has_value());
  EXPECT_FALSE(t->table.get_asset("/truncated-empty").has_value());
  // Each call decompresses into a buffer of its own.
  auto first = t->table.get_asset("/one");
  (*first)[0] = 'y';
  // Changing the first result does not show in a fresh lookup.
  EXPECT_EQ(as_string(*t->table.get_asset("/one")), "x");
}

TEST(Brotli, StrayOrGarbledBytesAreAbsent) {
  // One input is not Brotli at all, and the other is a valid stream followed by junk. The second
  // shows that a stream must use up every stored byte to count.
  const std::string valid = tessarine::testing::brotli("hello, hello, hello");
  const std::string not_brotli = "\xff\xff\xff\xff\xff\xff\xff\xff";
  const std::string trailing = valid + "junk";
  const std::string stored[] = {not_brotli, trailing};
  std::vector<std::pair<std::string_view, Bytes>> entries;
  for (const auto& s : stored)
    entries.emplace_back("/k", Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  // With one entry and a zero pair, every key lands on entry 0. A fresh table per entry lets both
  // garbled inputs sit under the same key "/k".
  const std::pair<uint32_t, uint32_t> disp[] = {{0, 0}};
  for (size_t i = 0; i < entries.size(); ++i) {
    AssetTable t;
    t.files = {0, disp, std::span(&entries[i], 1)};
    EXPECT_FALSE(t.get_asset("/k").has_value()) << i;
  }
}
