/*
 * Tests reading the registry from a Wine prefix's text files, and mapping Windows paths to local
 * paths under that prefix. reg_value_to_string turns raw UTF-16LE data into UTF-8 for the three
 * string types and answers nothing for the other types. reg_open_key and reg_open_keys read
 * system.reg or user.reg from the prefix, find keys by name without regard to case and merge every
 * copy of a key into one. windows_path_to_local first makes the path full, then sends drive and
 * share paths through the prefix's dosdevices links and matches each component the way Wine does.
 * Each test builds its own WinePrefix.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "fixtures/wine/wine_prefix.h"
#include "platform/registry.h"

namespace tp = tessarine::platform;
using tessarine::testing::WinePrefix;

namespace {

// Each UTF-16 unit is stored low byte first; for example u'A' (0x0041) gives 0x41, 0x00.
std::vector<uint8_t> utf16le(std::u16string_view s) {
  std::vector<uint8_t> out;
  for (char16_t u : s) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

TEST(RegValueToString, TextRules) {
  using T = tp::RegType;
  // Trailing NULs go and inner NULs stay. A multi-string's parts are joined with newlines, and an
  // empty part between others is kept. A surrogate pair becomes one 4-byte UTF-8 character, while
  // a lone surrogate is replaced. An odd final byte is dropped. Dword, binary, qword, none and
  // unknown types give no text, even when their bytes would read as a string.
  struct Case {
    const char* what;
    tp::RegRawValue value;
    std::optional<std::string> text;
  } cases[] = {
      {"string", {T::String, utf16le(u"C:\\WoW\\")}, "C:\\WoW\\"},
      {"trailing NULs removed", {T::String, utf16le(std::u16string(u"abc\0\0\0", 6))}, "abc"},
      {"inner NUL of a string kept",
       {T::String, utf16le(std::u16string(u"a\0b\0", 4))},
       std::string("a\0b", 3)},
      {"empty string", {T::String, {}}, ""},
      {"expandable string as stored",
       {T::ExpandString, utf16le(std::u16string(u"%ProgramFiles%\\WoW\0", 19))},
       "%ProgramFiles%\\WoW"},
      {"multi-string joined by newlines",
       {T::MultiString, utf16le(std::u16string(u"C:\\a\0D:\\b\0\0", 11))},
       "C:\\a\nD:\\b"},
      {"multi-string keeps an empty string inside",
       {T::MultiString, utf16le(std::u16string(u"a\0\0b\0\0", 6))},
       "a\n\nb"},
      {"non-BMP pair", {T::String, utf16le(u"\U0001F600")}, "\xF0\x9F\x98\x80"},
      {"lone surrogate replaced",
       {T::String, {0x00, 0xD8, 0x41, 0x00}},
       "\xEF\xBF\xBD"
       "A"},
      {"odd last byte dropped", {T::String, {0x41, 0x00, 0x42}}, "A"},
      {"latin text",
       {T::String, utf16le(u"J\u00f6curi")},
       "J\xC3\xB6"
       "curi"},
      {"dword skipped", {T::Dword, {1, 0, 0, 0}}, std::nullopt},
      {"binary skipped", {T::Binary, utf16le(u"C:\\")}, std::nullopt},
      {"qword skipped", {T::Qword, {1, 0, 0, 0, 0, 0, 0, 0}}, std::nullopt},
      {"none skipped", {T::None, utf16le(u"C:\\")}, std::nullopt},
      {"unknown type skipped", {static_cast<T>(6), utf16le(u"C:\\")}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tp::reg_value_to_string(c.value), c.text) << c.what;
}

// This is the spelling the code asks for; the files below write it with doubled backslashes and
// sometimes in other letter cases.
constexpr char kKey[] = "SOFTWARE\\Blizzard Entertainment\\World of Warcraft";

// One key of system.reg holding every value form the files use.
constexpr char kValues[] =
    "[Software\\\\Blizzard Entertainment\\\\World of Warcraft] 1700000000\n"
    "#time=1da0c0ffee12345\n"
    "@=\"default\"\n"
    "\"InstallPath\"=\"C:\\\\Program Files (x86)\\\\World of Warcraft\\\\\"\n"
    "\"Escapes\"=\"q\\\"t\\\\n\\n\\t\\0|\\x00e9\\xd83d\\xde00|\\x41z|\\101\"\n"
    "\"Raw\"=\"J\xC3\xB6"
    "curi\"\n"
    "\"Expand\"=str(2):\"%ProgramFiles%\\\\WoW\"\n"
    "\"ExpandHex\"=hex(2):25,00,41,00,25,00,00,00\n"
    "\"Multi\"=hex(7):43,00,3a,00,5c,00,61,00,00,00,44,00,3a,00,\\\n"
    "  5c,00,62,00,00,00,00,00\n"
    "\"Dword\"=dword:0000002a\n"
    "\"Bin\"=hex:01,02,ff\n"
    "\"Qword\"=hex(b):01,00,00,00,00,00,00,00\n"
    "\"Odd\"=weird:1234\n"
    "\"Na\\\"me\"=\"quoted name\"\n"
    "\n"
    "[Software\\\\Blizzard Entertainment\\\\World of Warcraft\\\\Sub] 1700000000\n"
    "\"Other\"=\"x\"\n";

TEST(WineRegistry, ReadsEveryValueForm) {
  WinePrefix prefix;
  prefix.system_reg(kValues);
  auto key = tp::reg_open_key(tp::RegRoot::LocalMachine, kKey);
  ASSERT_NE(key, nullptr);
  using T = tp::RegType;
  // Odd's unknown value form and Other from the subkey give no raw value at all, and installpath
  // shows that value names match without regard to case. In Escapes, \x takes up to four hex
  // digits and stops at a non-hex letter (\x41z gives Az). A surrogate pair written as two \x
  // escapes becomes one character, and \101 is read as octal.
  struct Case {
    const char* name;
    std::optional<T> type;
    std::optional<std::string> text;
  } cases[] = {
      {"", T::String, "default"},
      {"InstallPath", T::String, "C:\\Program Files (x86)\\World of Warcraft\\"},
      {"installpath", T::String, "C:\\Program Files (x86)\\World of Warcraft\\"},
      {"Escapes", T::String, std::string("q\"t\\n\n\t\0|\xC3\xA9\xF0\x9F\x98\x80|Az|A", 20)},
      {"Raw", T::String,
       "J\xC3\xB6"
       "curi"},
      {"Expand", T::ExpandString, "%ProgramFiles%\\WoW"},
      {"ExpandHex", T::ExpandString, "%A%"},
      {"Multi", T::MultiString, "C:\\a\nD:\\b"},
      {"Dword", T::Dword, std::nullopt},
      {"Bin", T::Binary, std::nullopt},
      {"Qword", T::Qword, std::nullopt},
      {"Odd", std::nullopt, std::nullopt},
      {"Na\"me", T::String, "quoted name"},
      {"Other", std::nullopt, std::nullopt},  // belongs to the subkey
      {"Missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto raw = key->reg_get_raw_value(c.name);
    ASSERT_EQ(raw.has_value(), c.type.has_value()) << c.name;
    if (!raw) continue;
    EXPECT_EQ(raw->type, *c.type) << c.name;
    EXPECT_EQ(tp::reg_value_to_string(*raw), c.text) << c.name;
  }
  // Non-text values keep their bytes. dword:0000002a is stored little-endian as 2a 00 00 00, and
  // hex:01,02,ff as those three bytes.
  const auto dword = key->reg_get_raw_value("Dword");
  EXPECT_EQ(dword->data, (std::vector<uint8_t>{0x2a, 0, 0, 0}));
  const auto bin = key->reg_get_raw_value("Bin");
  EXPECT_EQ(bin->data, (std::vector<uint8_t>{1, 2, 0xff}));
}

TEST(WineRegistry, OpensKeysByNameIgnoringCase) {
  WinePrefix prefix;
  prefix.system_reg(
      "[software\\\\wow6432node\\\\blizzard entertainment\\\\world of warcraft] 1700000000\n"
      "\"InstallPath\"=\"A\"\n\n"
      "[Software\\\\Caf\\x00e9] 1700000000\n"
      "\"InstallPath\"=\"B\"\n");
  prefix.user_reg(
      "[Software\\\\Blizzard Entertainment\\\\World of Warcraft\\\\Sub] 1700000000\n"
      "\"InstallPath\"=\"C\"\n");
  // LocalMachine reads system.reg and CurrentUser reads user.reg. Header names compare without
  // regard to case, and a \x00e9 escape in a header matches the same letter written in UTF-8 in
  // the request.
  struct Case {
    tp::RegRoot root;
    std::string key;
    std::optional<std::string> install_path;
  } cases[] = {
      {tp::RegRoot::LocalMachine,
       "SOFTWARE\\WOW6432Node\\Blizzard Entertainment\\World of Warcraft", "A"},
      {tp::RegRoot::LocalMachine, "Software\\Caf\xC3\xA9", "B"},
      // The machine's key is not the user's, and a parent is not its subkey.
      {tp::RegRoot::CurrentUser, "SOFTWARE\\WOW6432Node\\Blizzard Entertainment\\World of Warcraft",
       std::nullopt},
      {tp::RegRoot::CurrentUser, "SOFTWARE\\Blizzard Entertainment\\World of Warcraft",
       std::nullopt},
      {tp::RegRoot::CurrentUser, "SOFTWARE\\Blizzard Entertainment\\World of Warcraft\\Sub", "C"},
      {tp::RegRoot::LocalMachine, "SOFTWARE\\Blizzard Entertainment", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto key = tp::reg_open_key(c.root, c.key);
    // A key opens only where the table expects an InstallPath; a parent key, or the same key under
    // the other root, gives null.
    ASSERT_EQ(key != nullptr, c.install_path.has_value()) << c.key;
    if (!key) continue;
    const auto raw = key->reg_get_raw_value("InstallPath");
    ASSERT_TRUE(raw.has_value()) << c.key;
    EXPECT_EQ(tp::reg_value_to_string(*raw), c.install_path) << c.key;
  }
}

// Wine writes the keys sorted, so neighbouring headers begin alike; they differ here just past
// where the comparison with the key before them stopped, in plain text or inside an escape.
TEST(WineRegistry, NeighbouringHeadersThatBeginAlike) {
  // The shared stem stops mid-word so that each case's headers can continue it differently.
  const std::string wow = "[Software\\\\Blizzard Entertainment\\\\World of Warcr";
  // In every case the later header is the wanted key and gets value 2, so the answer is 2 whenever
  // the reader reaches it. The last case has no matching header at all.
  struct Case {
    const char* what;
    std::string headers;  // each followed by a value naming it
    std::optional<std::string> install_path;
  } cases[] = {
      {"longer name first", wow + "aft 2]\n" + wow + "aft]\n", "2"},
      {"shorter name first", wow + "af]\n" + wow + "aft]\n", "2"},
      {"an escape that differs in its last digit", wow + "\\x0062ft]\n" + wow + "\\x0061ft]\n",
       "2"},
      {"an escape first, the plain letter next", wow + "\\x0062ft]\n" + wow + "aft]\n", "2"},
      {"a lone backslash, then the separator", wow + "aft\\]\n" + wow + "aft]\n", "2"},
      {"a line with no closing bracket", wow + "aft\n" + wow + "aft]\n", "2"},
      {"of two alike the second stands over the first", wow + "aft]\n" + wow + "aft]\n", "2"},
      {"none of them", wow + "aft 2]\n" + wow + "aft 3]\n", std::nullopt},
  };
  for (const auto& c : cases) {
    WinePrefix prefix;
    // Each body starts with the Software\Blizzard key holding 0, and that key must open as the
    // first of the two requested names.
    std::string body = "[Software\\\\Blizzard] 1\n\"InstallPath\"=\"0\"\n\n";
    int n = 0;
    // Each header line gets a timestamp and an InstallPath equal to its 1-based position in the
    // list.
    for (size_t at = 0, nl; (nl = c.headers.find('\n', at)) != std::string::npos; at = nl + 1) {
      body += c.headers.substr(at, nl - at) + " 1700000000\n\"InstallPath\"=\"" +
              std::to_string(++n) + "\"\n\n";
    }
    prefix.system_reg(body);
    // The answer has one entry per requested name, in request order, with null for a name not
    // found.
    const auto keys = tp::reg_open_keys(
        tp::RegRoot::LocalMachine, std::array<std::string_view, 2>{"Software\\Blizzard", kKey});
    ASSERT_EQ(keys.size(), 2u);
    ASSERT_NE(keys[0], nullptr) << c.what;
    ASSERT_EQ(keys[1] != nullptr, c.install_path.has_value()) << c.what;
    if (!keys[1]) continue;
    const auto raw = keys[1]->reg_get_raw_value("InstallPath");
    ASSERT_TRUE(raw.has_value()) << c.what;
    EXPECT_EQ(tp::reg_value_to_string(*raw), c.install_path) << c.what;
    // One key at a time finds the same.
    const auto one = tp::reg_open_key(tp::RegRoot::LocalMachine, kKey);
    ASSERT_NE(one, nullptr) << c.what;
    EXPECT_EQ(tp::reg_value_to_string(*one->reg_get_raw_value("InstallPath")), c.install_path);
  }
}

// Wine loads every copy of a key that a file holds; a value in a later copy stands over one in
// an earlier copy.
TEST(WineRegistry, TakesEveryCopyOfAKey) {
  const std::string header =
      "[Software\\\\Blizzard Entertainment\\\\World of Warcraft] 1700000000\n";
  const std::string lower =
      "[software\\\\blizzard entertainment\\\\world of warcraft] 1700000000\n";
  const std::string other = "[Software\\\\Other] 1700000000\n\"InstallPath\"=\"other\"\n\n";
  // Values from every copy of a key are merged. A name found in one copy only is kept; where
  // copies, or lines within one copy, repeat a name, the later line wins, whatever the header's
  // letter case.
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::string> install_path, game_path;
  } cases[] = {
      {"the value only in the second copy",
       header + "\"GamePath\"=\"g\"\n\n" + other + header + "\"InstallPath\"=\"2\"\n\n", "2", "g"},
      {"the value only in the first copy",
       header + "\"InstallPath\"=\"1\"\n\n" + header + "\"GamePath\"=\"g\"\n\n", "1", "g"},
      {"the value in both copies",
       header + "\"InstallPath\"=\"1\"\n\n" + other + header + "\"InstallPath\"=\"2\"\n\n", "2",
       std::nullopt},
      {"three copies, one spelled in another case",
       header + "\"InstallPath\"=\"1\"\n\n" + lower + "\"InstallPath\"=\"2\"\n\n" + header +
           "\"GamePath\"=\"g\"\n",
       "2", "g"},
      {"a value written twice within one copy",
       header + "\"InstallPath\"=\"1\"\n\"InstallPath\"=\"2\"\n", "2", std::nullopt},
  };
  for (const auto& c : cases) {
    WinePrefix prefix;
    prefix.system_reg(c.body);
    // Each case is checked both through reg_open_key and as the second of two names given to
    // reg_open_keys; in some bodies the first name's key lies between the copies.
    for (const bool together : {false, true}) {
      std::unique_ptr<tp::RegKey> key;
      if (together) {
        auto keys = tp::reg_open_keys(tp::RegRoot::LocalMachine,
                                      std::array<std::string_view, 2>{"Software\\Other", kKey});
        key = std::move(keys[1]);
      } else {
        key = tp::reg_open_key(tp::RegRoot::LocalMachine, kKey);
      }
      ASSERT_NE(key, nullptr) << c.what;
      const auto text = [&](const char* name) -> std::optional<std::string> {
        const auto raw = key->reg_get_raw_value(name);
        return raw ? tp::reg_value_to_string(*raw) : std::nullopt;
      };
      EXPECT_EQ(text("InstallPath"), c.install_path) << c.what;
      EXPECT_EQ(text("GamePath"), c.game_path) << c.what;
    }
  }
}

TEST(WineRegistry, OpensSeveralKeysWithOneReading) {
  WinePrefix prefix;
  prefix.system_reg(std::string(kValues) + "[Software\\\\Second] 1\n\"V\"=\"2\"\n");
  // The same key asked for in two letter cases opens in both slots, and the missing name leaves
  // null only in its own slot.
  const std::array<std::string_view, 4> wanted{"Software\\Second", "Software\\Missing", kKey,
                                               "software\\second"};
  const auto keys = tp::reg_open_keys(tp::RegRoot::LocalMachine, wanted);
  ASSERT_EQ(keys.size(), 4u);
  ASSERT_NE(keys[0], nullptr);
  EXPECT_EQ(keys[1], nullptr);
  ASSERT_NE(keys[2], nullptr);
  ASSERT_NE(keys[3], nullptr);
  EXPECT_EQ(tp::reg_value_to_string(*keys[0]->reg_get_raw_value("V")), "2");
  EXPECT_EQ(tp::reg_value_to_string(*keys[3]->reg_get_raw_value("V")), "2");
  EXPECT_EQ(tp::reg_value_to_string(*keys[2]->reg_get_raw_value("")), "default");
  EXPECT_TRUE(tp::reg_open_keys(tp::RegRoot::CurrentUser, wanted)[2] == nullptr);  // no user.reg
}

TEST(WineRegistry, MissingPrefixOrFileOpensNothing) {
  {
    WinePrefix prefix;
    prefix.system_reg("[Software\\\\X] 1\n\"V\"=\"v\"\n");
    EXPECT_NE(tp::reg_open_key(tp::RegRoot::LocalMachine, "Software\\X"), nullptr);
    EXPECT_EQ(tp::reg_open_key(tp::RegRoot::CurrentUser, "Software\\X"), nullptr);  // no user.reg
    // With WINEPREFIX pointing at a folder that does not exist, even the machine key fails to
    // open.
    setenv("WINEPREFIX", (prefix.root() / "nowhere").c_str(), 1);
    EXPECT_EQ(tp::reg_open_key(tp::RegRoot::LocalMachine, "Software\\X"), nullptr);
  }
  // Without $WINEPREFIX the prefix is ~/.wine.
  WinePrefix home;
  home.make_dir(".wine");
  // The file starts with Wine's header line and holds a key with no values; the key opens because
  // it exists.
  std::ofstream(home.root() / ".wine" / "user.reg")
      << "WINE REGISTRY Version 2\n[Software\\\\Y] 1\n";
  // HOME is saved so it can be put back after the check, and WINEPREFIX stays unset afterwards.
  const std::string old_home = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", home.root().c_str(), 1);
  unsetenv("WINEPREFIX");
  EXPECT_NE(tp::reg_open_key(tp::RegRoot::CurrentUser, "Software\\Y"), nullptr);
  setenv("HOME", old_home.c_str(), 1);
}

// Lines in the form Wine itself writes them (`wine reg add`).
TEST(WineRegistry, ReadsWhatWineWrites) {
  WinePrefix prefix;
  std::filesystem::copy_file(TESSARINE_WINE_FIXTURES "/system.reg", prefix.root() / "system.reg");
  const auto key =
      tp::reg_open_key(tp::RegRoot::LocalMachine,
                       "SOFTWARE\\WOW6432Node\\Blizzard Entertainment\\World of Warcraft");
  ASSERT_NE(key, nullptr);
  // The string, expandable and multi-string forms are covered, plus a value with non-ASCII
  // characters and an escaped quote.
  struct Case {
    const char* name;
    tp::RegType type;
    std::string text;
  } cases[] = {
      {"InstallPath", tp::RegType::String,
       "C:\\Program Files (x86)\\World of Warcraft\\_retail_\\"},
      {"Exp", tp::RegType::ExpandString, "%ProgramFiles%\\WoW"},
      {"Multi", tp::RegType::MultiString, "C:\\a\nD:\\b"},
      {"Uni", tp::RegType::String, "D:\\Jocuri\\Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \"q\""},
  };
  for (const auto& c : cases) {
    const auto raw = key->reg_get_raw_value(c.name);
    ASSERT_TRUE(raw.has_value()) << c.name;
    EXPECT_EQ(raw->type, c.type) << c.name;
    EXPECT_EQ(tp::reg_value_to_string(*raw), c.text) << c.name;
  }
  // A second key in the same file, under the System root, is read as well.
  const auto bus = tp::reg_open_key(tp::RegRoot::LocalMachine,
                                    "System\\CurrentControlSet\\Enum\\Root\\WINEBUS\\0000");
  ASSERT_NE(bus, nullptr);
  EXPECT_EQ(tp::reg_value_to_string(*bus->reg_get_raw_value("HardwareId")), "root\\winebus");
}

TEST(WindowsPathToLocal, DrivePathsGoThroughDosdevices) {
  WinePrefix prefix;
  prefix.link_drive("d:", "drive_d");
  prefix.link_drive("E:", "drive_e");  // only an upper-case link
  const std::string dev = (prefix.root() / "dosdevices").string();
  // A drive letter goes to dosdevices/<letter:> in lower case, unless only an upper-case link
  // exists (E:), which is then used as spelled. A share goes through dosdevices/unc. Anything that
  // starts with neither a drive nor two backslashes only has its backslashes turned into slashes.
  struct Case {
    std::string windows, local;
  } cases[] = {
      {"C:\\Program Files (x86)\\World of Warcraft\\_retail_\\",
       dev + "/c:/Program Files (x86)/World of Warcraft/_retail_/"},
      {"c:\\Games\\WoW", dev + "/c:/Games/WoW"},
      {"D:\\Jocuri\\World of Warcraft\\_retail_", dev + "/d:/Jocuri/World of Warcraft/_retail_"},
      {"e:\\World of Warcraft", dev + "/E:/World of Warcraft"},
      {"F:/mixed\\seps", dev + "/f:/mixed/seps"},
      {"C:", dev + "/c:"},
      {"\\\\server\\share\\wow", dev + "/unc/server/share/wow"},
      {"relative\\wow", "relative/wow"},
      {"%ProgramFiles%\\WoW", "%ProgramFiles%/WoW"},
      {"/already/local", "/already/local"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tp::windows_path_to_local(c.windows).native(), c.local) << c.windows;
  }
}

// As Wine looks a path up: each component exactly first, then without regard to letter case.
// A path found is answered as the disk spells it; one not found is mapped as written.
TEST(WindowsPathToLocal, FindsComponentsWithoutRegardToCase) {
  WinePrefix prefix;
  prefix.make_dir("drive_c/Games/World of Warcraft/_Retail_/wtf");
  prefix.make_dir("drive_c/Games/exact/Inner");
  prefix.make_dir("drive_c/Games/EXACT/other");
  prefix.make_file("drive_c/Games/World of Warcraft/Readme.TXT");
  std::filesystem::create_symlink("nowhere", prefix.root() / "drive_c/Games/Dangling");
  const std::string c = prefix.drive('c');
  // When a component is not found, the whole path is mapped as written, so earlier components that
  // would have matched case-blind stay as typed (games stays lower-case). A file has no children,
  // so readme.txt\x also falls back to the written text, while a dangling link still counts as
  // found. exact\other fails even though EXACT/other exists, because the exact match exact is not
  // left for another spelling.
  struct Case {
    std::string windows, local;
  } cases[] = {
      {"C:\\Games\\World of Warcraft\\_Retail_\\wtf", c + "/Games/World of Warcraft/_Retail_/wtf"},
      {"C:\\games\\WORLD OF WARCRAFT\\_retail_\\WTF", c + "/Games/World of Warcraft/_Retail_/wtf"},
      {"c:\\GAMES\\world of warcraft\\_retail_\\", c + "/Games/World of Warcraft/_Retail_/"},
      {"C:\\games\\\\world of warcraft", c + "/Games/World of Warcraft"},
      {"C:\\games\\world of warcraft\\readme.txt", c + "/Games/World of Warcraft/Readme.TXT"},
      // An exact name is taken before one that differs in case, and the search goes on from it.
      {"C:\\Games\\exact\\inner", c + "/Games/exact/Inner"},
      {"C:\\Games\\EXACT\\Other", c + "/Games/EXACT/other"},
      {"C:\\Games\\exact\\other", c + "/Games/exact/other"},
      {"C:\\games\\missing\\WTF", c + "/games/missing/WTF"},
      {"C:\\games\\dangling", c + "/Games/Dangling"},
      {"C:\\games\\world of warcraft\\readme.txt\\x", c + "/games/world of warcraft/readme.txt/x"},
      {std::string("C:\\games\\world of warcraft") + std::string("\0x", 2),
       c + "/games/world of warcraft" + std::string("\0x", 2)},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(tp::windows_path_to_local(k.windows).native(), k.local) << k.windows;
  }
}

// Beyond ASCII: each character is compared through its upper-case mapping, as Windows compares
// names. A character that would not map back (sharp s, dotless i, titlecase letters) stays itself,
// and characters past the Basic Multilingual Plane are compared as they are.
TEST(WindowsPathToLocal, ComparesLettersBeyondAsciiAsWindowsDoes) {
  WinePrefix prefix;
  for (const char* name : {"Élan", "Игры", "STRASSE", "ǅ", "Ÿ", "I", "𐐀", "Ⓐ", "Caf\xE9"}) {
    prefix.make_dir(std::string("drive_c/U/") + name);
  }
  const std::string c = prefix.drive('c');
  // Sharp s does not find STRASSE, but plain strasse does. Ǆ and ǆ do not find the titlecase ǅ,
  // and ı does not find I. 𐐨 does not find 𐐀, being past the Basic Multilingual Plane. A
  // replacement sequence does not match the raw byte.
  struct Case {
    std::string windows;
    std::optional<std::string> found;  // the name on disk, or none
  } cases[] = {
      {"élan", "Élan"},
      {"ÉLAN", "Élan"},
      {"игры", "Игры"},
      {"ИГРЫ", "Игры"},
      {"ÿ", "Ÿ"},
      {"ⓐ", "Ⓐ"},
      {"Élan", "Élan"},
      {"straße", std::nullopt},
      {"strasse", "STRASSE"},
      {"ǆ", std::nullopt},
      {"Ǆ", std::nullopt},
      {"ı", std::nullopt},
      {"𐐨", std::nullopt},
      {"caf\xEF\xBF\xBD", std::nullopt},
      // A byte that is not UTF-8 equals only itself; the letters around it still match.
      {"CAF\xE9", "Caf\xE9"},
  };
  for (const auto& k : cases) {
    const auto local = tp::windows_path_to_local("C:\\u\\" + k.windows).native();
    if (k.found) {
      EXPECT_EQ(local, c + "/U/" + *k.found) << k.windows;
    } else {
      // For a miss the result is only checked not to exist, since the spelling it falls back to is
      // not fixed here.
      EXPECT_FALSE(std::filesystem::exists(local)) << k.windows << " -> " << local;
    }
  }
}

// Before the disk is looked at the path is made full as Windows makes it: separators made one,
// . and .. taken away as text, a single dot at the end of a name dropped, and at the end of the
// path every dot and space. A \\?\ path is taken as it stands; a \\.\ path is made full.
TEST(WindowsPathToLocal, MakesThePathFullFirst) {
  WinePrefix prefix;
  prefix.make_dir("drive_c/Games/WoW/_retail_/WTF");
  prefix.make_dir("drive_c/Games/Nope.");
  prefix.make_dir("drive_c/srv/share/wow");
  // dosdevices/unc links to drive_c/srv, which holds share/wow. So \\..\srv\share, read literally,
  // would reach an existing folder through unc/..
  std::filesystem::create_directory_symlink("../drive_c/srv", prefix.root() / "dosdevices/unc");
  const std::string c = prefix.drive('c');
  const std::string unc = (prefix.root() / "dosdevices/unc").string();
  struct Case {
    std::string windows, local;
  } cases[] = {
      {"C:\\Games\\Nope\\..\\WoW", c + "/Games/WoW"},
      {"C:\\Games\\Missing\\..\\WoW", c + "/Games/WoW"},
      {"C:\\..\\..\\Games\\.\\WoW\\.", c + "/Games/WoW"},
      {"C:\\Games\\WoW\\..", c + "/Games"},
      {"C:\\Games\\WoW\\_retail_\\..\\", c + "/Games/WoW/"},
      {"c:/games//wow", c + "/Games/WoW"},
      {"C:\\Games\\WoW...", c + "/Games/WoW"},
      {"C:\\Games\\WoW. . ", c + "/Games/WoW"},
      {"C:\\Games\\WoW\\ ", c + "/Games/WoW/"},
      {"C:\\Games\\WoW.\\_retail_.\\WTF", c + "/Games/WoW/_retail_/WTF"},
      {"C:\\Games\\WoW\\_retail_.\\", c + "/Games/WoW/_retail_/"},
      // Inside the path only one dot goes, and no space.
      {"C:\\Games\\Nope..\\", c + "/Games/Nope./"},
      {"C:\\Games\\WoW \\_retail_", c + "/Games/WoW /_retail_"},
      {"\\\\?\\C:\\Games\\WoW\\_retail_", c + "/Games/WoW/_retail_"},
      {"\\\\?\\c:\\games\\wow\\", c + "/Games/WoW/"},
      {"\\\\?\\C:\\Games\\Nope.", c + "/Games/Nope."},
      {"\\\\?\\C:\\Games\\WoW.", c + "/Games/WoW."},
      {"\\\\.\\C:\\Games\\Nope\\..\\WoW.", c + "/Games/WoW"},
      {"\\\\.\\c:\\games\\wow", c + "/Games/WoW"},
      {"\\\\server\\share\\..\\..\\wow", unc + "/server/share/wow"},
      {"\\\\?\\UNC\\server\\share\\wow", unc + "/server/share/wow"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(tp::windows_path_to_local(k.windows).native(), k.local) << k.windows;
  }
  // Names that a \\?\ path holds as they stand and no folder can have, a share path without its
  // share, and a server or share named `..`: nothing is found, even where the text read as a path
  // of this machine would lead somewhere.
  for (const std::string windows :
       {"\\\\?\\C:\\Games\\Nope\\..\\WoW", "\\\\?\\C:\\Games\\.\\WoW", "\\\\?\\C:/Games/WoW",
        "\\\\?\\C:\\Games\\\\WoW", "C:\\Games\\...\\Games", "\\\\tmp", "//tmp",
        "\\\\share\\..\\share", "\\\\..\\srv\\share"}) {
    EXPECT_FALSE(std::filesystem::exists(tp::windows_path_to_local(windows))) << windows;
  }
}

}  // namespace
