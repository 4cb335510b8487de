/*
 * Checks detect_wow, which looks through a Wine prefix's registry text files and fixed install
 * folders for a game folder holding WTF. It also checks validate_path, which answers whether a
 * path holds WTF. Each case builds a fresh prefix with drives d: and e: linked, writes the machine
 * and user registry text, and creates folders and files. The answer is then compared with the
 * expected path under the prefix's dosdevices. ValidatePath works in a temporary folder and
 * restores the working directory after each test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures/wine/wine_prefix.h"
#include "lib/commands.h"
#include "test_files.h"

namespace fs = std::filesystem;
using tessarine::testing::WinePrefix;

namespace {

// These are section headers as registry text writes them, with each backslash doubled: one for the
// WOW6432Node key and one for the 64-bit key.
constexpr char kWow32[] =
    "[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\World of Warcraft] 1700000000\n";
constexpr char kWow64[] = "[Software\\\\Blizzard Entertainment\\\\World of Warcraft] 1700000000\n";

// stored is written as given, so callers must double each backslash the way the registry text
// escapes it.
std::string install_path(const std::string& stored) {
  return "\"InstallPath\"=\"" + stored + "\"\n\n";
}

// An empty answer means detect_wow must find nothing.
struct Case {
  const char* what;
  std::string system_reg, user_reg;
  std::vector<std::string> folders;  // created inside the prefix
  std::vector<std::string> files;
  // The answer after the mapped drive: "c:/..." means <prefix>/dosdevices/c:/...
  std::optional<std::string> answer;
};

// The search order runs machine WOW6432Node key, machine 64-bit key, user WOW6432Node key, user
// 64-bit key, and then fixed folders, with the C: fixed folder ahead of D: and D: ahead of E:. A
// registry folder is taken when it holds WTF, or else its _retail_ when that holds WTF. A plain
// string value is used, but expandable strings, DWORDs and multi-strings naming two folders are
// passed over.
const Case kCases[] = {
    {"retail folder with a trailing backslash, answered as stored",
     std::string(kWow32) +
         install_path("C:\\\\Program Files (x86)\\\\World of Warcraft\\\\_retail_\\\\"),
     "",
     {"drive_c/Program Files (x86)/World of Warcraft/_retail_/WTF"},
     {},
     "c:/Program Files (x86)/World of Warcraft/_retail_/"},
    {"game root whose _retail_ holds WTF",
     std::string(kWow32) + install_path("C:\\\\Games\\\\World of Warcraft"),
     "",
     {"drive_c/Games/World of Warcraft/_retail_/WTF"},
     {},
     "c:/Games/World of Warcraft/_retail_"},
    {"game root with a trailing backslash",
     std::string(kWow64) + install_path("C:\\\\Games\\\\WoW\\\\"),
     "",
     {"drive_c/Games/WoW/_retail_/WTF"},
     {},
     "c:/Games/WoW/_retail_"},
    {"a folder holding WTF itself wins over its _retail_",
     std::string(kWow32) + install_path("C:\\\\WoW"),
     "",
     {"drive_c/WoW/WTF", "drive_c/WoW/_retail_/WTF"},
     {},
     "c:/WoW"},
    {"WTF as a file counts",
     std::string(kWow32) + install_path("C:\\\\WoW\\\\_retail_"),
     "",
     {},
     {"drive_c/WoW/_retail_/WTF"},
     "c:/WoW/_retail_"},
    {"neither is passed over and the search goes on",
     std::string(kWow32) + install_path("C:\\\\Empty") + kWow64 + install_path("C:\\\\Real"),
     "",
     {"drive_c/Empty/_retail_", "drive_c/Real/_retail_/WTF"},
     {},
     "c:/Real/_retail_"},
    {"expandable string stays unexpanded and is passed over",
     std::string(kWow32) + "\"InstallPath\"=str(2):\"%SystemDrive%\\\\Games\\\\WoW\"\n\n" + kWow64 +
         "\"InstallPath\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,44,00,72,00,69,00,\\\n"
         "  76,00,65,00,25,00,5c,00,47,00,61,00,6d,00,65,00,73,00,5c,00,57,00,6f,00,57,00,\\\n"
         "  00,00\n\n",
     std::string(kWow64) + install_path("C:\\\\User\\\\_retail_"),
     {"drive_c/Games/WoW/_retail_/WTF", "drive_c/User/_retail_/WTF"},
     {},
     "c:/User/_retail_"},
    {"multi-string with one folder",
     std::string(kWow32) + "\"InstallPath\"=hex(7):43,00,3a,00,5c,00,4d,00,5c,00,00,00,00,00\n\n",
     "",
     {"drive_c/M/_retail_/WTF"},
     {},
     "c:/M/_retail_"},
    {"multi-string with two folders joins them and is passed over",
     std::string(kWow32) +
         "\"InstallPath\"=hex(7):43,00,3a,00,5c,00,4d,00,00,00,43,00,3a,00,5c,00,4e,00,00,00,\\\n"
         "  00,00\n\n" +
         kWow64 + install_path("C:\\\\N"),
     "",
     {"drive_c/M/_retail_/WTF", "drive_c/N/_retail_/WTF"},
     {},
     "c:/N/_retail_"},
    {"DWORD skipped",
     std::string(kWow32) + "\"InstallPath\"=dword:00000001\n\n" + kWow64 +
         install_path("C:\\\\Second"),
     "",
     {"drive_c/Second/_retail_/WTF"},
     {},
     "c:/Second/_retail_"},
    {"value of the wrong name ignored",
     std::string(kWow32) + "\"GamePath\"=\"C:\\\\First\"\n\n" + kWow64 +
         install_path("C:\\\\Second"),
     "",
     {"drive_c/First/_retail_/WTF", "drive_c/Second/_retail_/WTF"},
     {},
     "c:/Second/_retail_"},
    {"WOW6432Node before the 64-bit key",
     std::string(kWow64) + install_path("C:\\\\Sixty") + kWow32 + install_path("C:\\\\ThirtyTwo"),
     "",
     {"drive_c/Sixty/_retail_/WTF", "drive_c/ThirtyTwo/_retail_/WTF"},
     {},
     "c:/ThirtyTwo/_retail_"},
    {"the machine before the user",
     std::string(kWow64) + install_path("C:\\\\Machine"),
     std::string(kWow32) + install_path("C:\\\\User"),
     {"drive_c/Machine/_retail_/WTF", "drive_c/User/_retail_/WTF"},
     {},
     "c:/Machine/_retail_"},
    {"the user's WOW6432Node before the user's 64-bit key",
     "",
     std::string(kWow64) + install_path("C:\\\\U64") + kWow32 + install_path("C:\\\\U32"),
     {"drive_c/U64/_retail_/WTF", "drive_c/U32/_retail_/WTF"},
     {},
     "c:/U32/_retail_"},
    {"the registry before the fixed folders",
     "",
     std::string(kWow64) + install_path("D:\\\\Mine"),
     {"drive_c/Program Files (x86)/World of Warcraft/_retail_/WTF", "drive_d/Mine/_retail_/WTF"},
     {},
     "d:/Mine/_retail_"},
    {"a fixed folder found through the drive link",
     std::string(kWow32) + install_path("C:\\\\Gone"),
     "",
     {"drive_d/Games/World of Warcraft/_retail_/WTF", "drive_e/World of Warcraft/_retail_/WTF"},
     {},
     "d:/Games/World of Warcraft/_retail_"},
    {"fixed folders in their order",
     "",
     "",
     {"drive_d/Jocuri/World of Warcraft/_retail_/WTF",
      "drive_c/Program Files/World of Warcraft/_retail_/WTF"},
     {},
     "c:/Program Files/World of Warcraft/_retail_"},
    {"a fixed folder without WTF is passed over",
     "",
     "",
     {"drive_c/Program Files (x86)/World of Warcraft/_retail_",
      "drive_e/World of Warcraft/_retail_/WTF"},
     {},
     "e:/World of Warcraft/_retail_"},
    {"nothing at all", "", "", {"drive_c/Program Files (x86)/World of Warcraft"}, {}, std::nullopt},
    // Windows paths ignore letter case: the answer is the folder as the disk spells it.
    {"registry path in another letter case",
     std::string(kWow32) + install_path("C:\\\\games\\\\world of warcraft"),
     "",
     {"drive_c/Games/World of Warcraft/_retail_/WTF"},
     {},
     "c:/Games/World of Warcraft/_retail_"},
    {"_Retail_ on disk",
     std::string(kWow32) + install_path("C:\\\\Games\\\\WoW"),
     "",
     {"drive_c/Games/WoW/_Retail_/WTF"},
     {},
     "c:/Games/WoW/_Retail_"},
    {"wtf on disk, retail folder with a trailing backslash",
     std::string(kWow32) + install_path("C:\\\\GAMES\\\\WoW\\\\_RETAIL_\\\\"),
     "",
     {"drive_c/Games/WoW/_retail_/wtf"},
     {},
     "c:/Games/WoW/_retail_/"},
    {"wtf on disk in a folder named by the registry",
     std::string(kWow64) + install_path("C:\\\\WoW"),
     "",
     {"drive_c/WoW/wtf", "drive_c/WoW/_retail_/WTF"},
     {},
     "c:/WoW"},
    {"fixed folder in lower case",
     "",
     "",
     {"drive_d/games/world of warcraft/_retail_/WTF"},
     {},
     "d:/games/world of warcraft/_retail_"},
    {"an exact name is taken before one in another case",
     std::string(kWow32) + install_path("C:\\\\WoW") + kWow64 + install_path("C:\\\\Next"),
     "",
     {"drive_c/WoW/_retail_", "drive_c/WoW/_Retail_/WTF", "drive_c/Next/_retail_/WTF"},
     {},
     "c:/Next/_retail_"},
    // Beyond ASCII, names compare through a per-character upper-case mapping, as on Windows.
    {"accented folder in another case",
     std::string(kWow32) + install_path("C:\\\\Jeux\\\\élan"),
     "",
     {"drive_c/Jeux/Élan/_retail_/WTF"},
     {},
     "c:/Jeux/Élan/_retail_"},
    {"Cyrillic folder in another case",
     std::string(kWow32) + install_path("C:\\\\Ig\\\\игры\\\\World of Warcraft"),
     "",
     {"drive_c/Ig/Игры/World of Warcraft/_retail_/WTF"},
     {},
     "c:/Ig/Игры/World of Warcraft/_retail_"},
    {"sharp s is not SS",
     std::string(kWow32) + install_path("C:\\\\Spiele\\\\straße"),
     "",
     {"drive_c/Spiele/STRASSE/_retail_/WTF"},
     {},
     std::nullopt},
    // The path is made full as Windows makes it before the disk is looked at.
    {"long path prefix",
     std::string(kWow32) + install_path("\\\\\\\\?\\\\C:\\\\Games\\\\WoW"),
     "",
     {"drive_c/Games/WoW/_retail_/WTF"},
     {},
     "c:/Games/WoW/_retail_"},
    {"long path prefix takes .. as a name",
     std::string(kWow32) + install_path("\\\\\\\\?\\\\C:\\\\Games\\\\Nope\\\\..\\\\WoW"),
     "",
     {"drive_c/Games/WoW/_retail_/WTF", "drive_c/Games/Nope"},
     {},
     std::nullopt},
    {"device path prefix",
     std::string(kWow32) + install_path("\\\\\\\\.\\\\C:\\\\Games\\\\Nope\\\\..\\\\WoW"),
     "",
     {"drive_c/Games/WoW/_retail_/WTF"},
     {},
     "c:/Games/WoW/_retail_"},
    {".. and . past a folder that does not exist",
     std::string(kWow32) + install_path("C:\\\\Games\\\\Nope\\\\..\\\\.\\\\WoW"),
     "",
     {"drive_c/Games/WoW/_retail_/WTF"},
     {},
     "c:/Games/WoW/_retail_"},
    {"trailing dot",
     std::string(kWow32) + install_path("C:\\\\Games\\\\WoW."),
     "",
     {"drive_c/Games/WoW/_retail_/WTF"},
     {},
     "c:/Games/WoW/_retail_"},
    {"trailing dot on a retail folder with a trailing backslash",
     std::string(kWow32) + install_path("C:\\\\Games\\\\WoW\\\\_retail_.\\\\"),
     "",
     {"drive_c/Games/WoW/_retail_/WTF"},
     {},
     "c:/Games/WoW/_retail_/"},
    // Trailing spaces go only at the end of the whole path; WTF follows these.
    {"trailing spaces inside the path",
     std::string(kWow32) + install_path("C:\\\\Games\\\\WoW  "),
     "",
     {"drive_c/Games/WoW/_retail_/WTF"},
     {},
     std::nullopt},
    {"a key written twice, the value in the second copy",
     std::string(kWow32) + "\"Other\"=\"x\"\n\n" + kWow32 + install_path("C:\\\\Twice"),
     "",
     {"drive_c/Twice/_retail_/WTF"},
     {},
     "c:/Twice/_retail_"},
};

// A name that differs only in letter case is found and reported as the disk spells it. An
// exact-case name is tried first, though, and if it lacks WTF its other-case sibling is not tried.
// A long-path prefix keeps .. as a name, while device and plain paths resolve .. and ., and a
// trailing dot is dropped.
TEST(DetectWow, FindsTheRetailFolder) {
  for (const auto& c : kCases) {
    // A new prefix for each case keeps the cases apart.
    WinePrefix prefix;
    prefix.link_drive("d:", "drive_d");
    prefix.link_drive("e:", "drive_e");
    if (!c.system_reg.empty()) prefix.system_reg(c.system_reg);
    if (!c.user_reg.empty()) prefix.user_reg(c.user_reg);
    for (const auto& f : c.folders) prefix.make_dir(f);
    for (const auto& f : c.files) prefix.make_file(f, "x");
    std::optional<std::string> expected;
    // An answer such as c:/WoW becomes <prefix root>/dosdevices/c:/WoW, which is the path through
    // Wine's drive link.
    if (c.answer) expected = (prefix.root() / "dosdevices").string() + "/" + *c.answer;
    const auto found = tessarine::core::detect_wow();
    EXPECT_EQ(found, expected) << c.what;
    // The answer works on this case-sensitive file system as it is.
    if (found) EXPECT_TRUE(tessarine::core::validate_path(*found)) << c.what;
  }
}

TEST(DetectWow, NoPrefixAnswersNull) {
  WinePrefix prefix;
  // A WINEPREFIX pointing at a folder that does not exist must give no answer.
  setenv("WINEPREFIX", (prefix.root() / "missing").c_str(), 1);
  EXPECT_EQ(tessarine::core::detect_wow(), std::nullopt);
}

// The same prefix answers nothing, then the folder once WTF appears, then nothing again after
// removal, so detect_wow keeps no cached answer.
TEST(DetectWow, LooksAgainOnEveryCall) {
  WinePrefix prefix;
  prefix.system_reg(std::string(kWow32) + install_path("C:\\\\WoW"));
  EXPECT_EQ(tessarine::core::detect_wow(), std::nullopt);
  prefix.make_dir("drive_c/WoW/_retail_/WTF");
  EXPECT_EQ(tessarine::core::detect_wow(), prefix.drive('c') + "/WoW/_retail_");
  fs::remove_all(prefix.root() / "drive_c/WoW");
  EXPECT_EQ(tessarine::core::detect_wow(), std::nullopt);
}

// Saves the working directory before each test and restores it after, because one test changes it
// with current_path.
class ValidatePath : public ::testing::Test {
 protected:
  void SetUp() override { old_cwd_ = fs::current_path(); }
  void TearDown() override { fs::current_path(old_cwd_); }
  std::string at(const std::string& name) { return (dir_ / name).string(); }
  // temp_ is declared before dir_, so it is built first and dir_ can take its path.
  tessarine::testing::TempDir temp_{"validate"};
  const fs::path dir_ = temp_.path();
  fs::path old_cwd_;
};

TEST_F(ValidatePath, AnswersWhetherWtfExists) {
  fs::create_directories(dir_ / "folder/WTF");
  fs::create_directories(dir_ / "file");
  // file holds WTF as a regular file, dangling holds a WTF link to nothing, and linked holds a WTF
  // link to folder/WTF.
  std::ofstream(dir_ / "file/WTF") << "x";
  fs::create_directories(dir_ / "dangling");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling/WTF");
  fs::create_directories(dir_ / "linked");
  fs::create_symlink(dir_ / "folder/WTF", dir_ / "linked/WTF");
  fs::create_directories(dir_ / "empty");
  fs::create_directories(dir_ / "lower/wtf");
  // A WTF file counts like a folder, and a link counts only when its target exists. A path inside
  // WTF, or one with a trailing space, fails. An embedded zero byte gives false even when the part
  // before it holds WTF.
  struct Case {
    std::string path;
    bool valid;
  } cases[] = {
      {at("folder"), true},
      {at("folder") + "/", true},
      {at("file"), true},
      {at("linked"), true},
      {at("dangling"), false},
      {at("empty"), false},
      {at("missing"), false},
      {at("folder/WTF/x"), false},
      {at("folder") + " ", false},
      {at("folder") + std::string("\0", 1), false},
      {at("empty") + std::string("\0x", 2), false},
  };
  for (const auto& c : cases) EXPECT_EQ(tessarine::core::validate_path(c.path), c.valid) << c.path;
  // Letter case matters on this file system.
  if (!fs::exists(dir_ / "lower/WTF")) {
    EXPECT_FALSE(tessarine::core::validate_path(at("lower")));
  }
}

// An empty path means the working directory, and a relative path is resolved from it.
TEST_F(ValidatePath, EmptyAndRelativePathsUseTheCurrentDirectory) {
  fs::create_directories(dir_ / "sub/WTF");
  fs::current_path(dir_);
  // Before dir_ itself holds WTF the empty path fails, while sub already holds WTF.
  EXPECT_FALSE(tessarine::core::validate_path(""));
  EXPECT_TRUE(tessarine::core::validate_path("sub"));
  fs::create_directories(dir_ / "WTF");
  EXPECT_TRUE(tessarine::core::validate_path(""));
  // From inside sub, the empty path finds sub/WTF, and "sub" now names sub/sub, which does not
  // exist.
  fs::current_path(dir_ / "sub");
  EXPECT_TRUE(tessarine::core::validate_path(""));
  EXPECT_FALSE(tessarine::core::validate_path("sub"));
}

}  // namespace
