/*
 * Tests the path helpers that work on native OS strings: joining, display with bad byte sequences
 * replaced, existence and folder checks through symlinks, whole-file reads and system error text.
 * The filesystem cases share a fixture that gives each test a fresh directory. Bad input, such as
 * an empty path or a name holding an inner NUL, must fail rather than be cut short.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/paths.h"
#include "test_files.h"

namespace tp = tessarine::platform;
namespace fs = std::filesystem;

namespace {

// dir is declared after temp_, so it is initialised from a temp_ that is already built.
class TempDir : public ::testing::Test {
 protected:
  tessarine::testing::TempDir temp_{"paths"};
  const fs::path dir = temp_.path();
};

TEST(PathJoin, PutsOneSeparatorBetween) {
  struct Case {
    std::string base, component, joined;
  } cases[] = {
      {"", "WTF", "WTF"},
      {"/games/wow", "WTF", "/games/wow/WTF"},
      {"/games/wow/", "WTF", "/games/wow/WTF"},
      {"/", "WTF", "/WTF"},
      {"rel", "_retail_", "rel/_retail_"},
      // A backslash is an ordinary character here.
      {"C:\\wow\\", "WTF", "C:\\wow\\/WTF"},
  };
  for (const auto& c : cases) {
    // A separator is added only when base is non-empty and does not already end in '/'. So an
    // empty base gives the bare component, and "/" gives "/WTF" rather than "//WTF".
    EXPECT_EQ(tp::path_join(tp::os_string_from_str(c.base), c.component).native(), c.joined)
        << "base '" << c.base << "'";
  }
}

TEST(PathDisplay, ReplacesInvalidSequences) {
  EXPECT_EQ(tp::path_display_fmt(tp::os_string_from_str("/a/b\xff"
                                                        "c")),
            "/a/b\xEF\xBF\xBD"
            "c");
  EXPECT_EQ(tp::path_display_fmt(tp::os_string_from_str("/ü/x/")), "/ü/x/");
}

TEST_F(TempDir, ExistsFollowsLinksAndCountsFilesAndFolders) {
  fs::create_directory(dir / "folder");
  std::ofstream(dir / "file") << "x";
  // A dangling link reports false for both checks, which shows the metadata call follows links
  // instead of looking at the link itself.
  fs::create_symlink(dir / "folder", dir / "to-folder");
  fs::create_symlink(dir / "missing", dir / "dangling");
  struct Case {
    const char* name;
    bool exists, is_dir;
  } cases[] = {
      {"folder", true, true},     {"file", true, false},     {"to-folder", true, true},
      {"dangling", false, false}, {"missing", false, false}, {"file/below", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tp::fs_metadata(dir / c.name), c.exists) << c.name;
    EXPECT_EQ(tp::path_is_dir(dir / c.name), c.is_dir) << c.name;
  }
  EXPECT_FALSE(tp::fs_metadata(tp::os_string_from_str("")));
  EXPECT_FALSE(tp::path_is_dir(tp::os_string_from_str("")));
  // A name with an inner NUL is a bad name, not the shorter path before the NUL.
  const std::string folder_nul = (dir / "folder").string() + std::string("\0x", 2);
  EXPECT_FALSE(tp::fs_metadata(tp::os_string_from_str(folder_nul)));
  EXPECT_FALSE(tp::path_is_dir(tp::os_string_from_str(folder_nul)));
}

TEST_F(TempDir, ReadsWholeFileAsBytes) {
  // The content holds a NUL and a non-UTF-8 byte and runs past 200000 bytes. The read must
  // therefore be binary and must not stop at the first NUL or at one buffer's worth.
  std::string content("a\0b\xff\n", 5);
  content += std::string(200000, 'z');
  std::ofstream(dir / "data", std::ios::binary) << content;
  auto r = tp::fs_read(dir / "data");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::string(r->begin(), r->end()), content);

  auto missing = tp::fs_read(dir / "missing");
  ASSERT_FALSE(missing.ok());
  // Failures carry the errno value: ENOENT for a missing file, EISDIR for a folder and EINVAL for
  // a name with a NUL.
  EXPECT_EQ(missing.error().code.value(), ENOENT);
  auto folder = tp::fs_read(dir);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().code.value(), EISDIR);
  auto nul = tp::fs_read(tp::os_string_from_str((dir / "data").string() + std::string("\0", 1)));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().code.value(), EINVAL);
}

TEST(SystemErrorDisplay, SystemMessageThenCode) {
  // The system gives the message for the errno, and the number is shown the same way whichever
  // category the error_code was built with.
  EXPECT_EQ(tp::SystemError{std::error_code(ENOENT, std::system_category())}.display(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(tp::SystemError{std::error_code(EACCES, std::generic_category())}.display(),
            "Permission denied (os error 13)");
}

}  // namespace
