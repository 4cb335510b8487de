/*
 * Runs real processes so that the emulated image filter and wow_running can be checked on Linux.
 * Sleeper copies /bin/sleep under a chosen file name, spawns it with a chosen argv[0] and waits
 * until /proc shows both. Each test then compares what tasklist_image_filter prints for "Wow.exe"
 * with what wow_running decides. An exact-case name counts and a name differing in case is listed
 * but does not count. A Windows-path argv[0] counts only when the file name is long enough for the
 * kernel's name to be cut short, and similar names never match. The last tests check
 * command_output's capture of both streams and the exit status.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "lib/commands.h"
#include "platform/process.h"
#include "test_files.h"

namespace fs = std::filesystem;
namespace tp = tessarine::platform;

// The test's own environment is passed to posix_spawn.
extern char** environ;

namespace {

// A running copy of sleep under a chosen file name and argv[0].
class Sleeper {
 public:
  Sleeper(const fs::path& dir, const std::string& file_name, const std::string& argv0) {
    const fs::path exe = dir / file_name;
    // overwrite_existing lets a rerun copy over a file left in the same folder.
    fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
    std::string secs = "60";
    // posix_spawn takes non-const char pointers, so both strings must outlive the call.
    char* argv[] = {const_cast<char*>(argv0.c_str()), secs.data(), nullptr};
    // A failed spawn leaves pid -1, which the tests catch with ASSERT_GT and the destructor skips.
    if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    // The parent wakes before the kernel has finished the exec: wait until the new image and
    // its argument area both show in /proc.
    const std::string proc = "/proc/" + std::to_string(pid_);
    // Polls for at most 400 × 5 ms = 2 s. If /proc never matches, construction goes on anyway and
    // the test's own checks decide.
    for (int i = 0; i < 400 && pid_ > 0; ++i) {
      std::error_code ec;
      // The error_code overload returns an empty path instead of throwing while the /proc entry is
      // missing or still changing during the exec.
      if (fs::read_symlink(proc + "/exe", ec) == exe && first_argument(proc) == argv0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Reaping after SIGKILL keeps a dead sleeper from staying in the process list for later tests.
  ~Sleeper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  // cmdline holds the arguments separated by NULs, so reading up to the first NUL gives argv[0].
  static std::string first_argument(const std::string& proc) {
    std::ifstream in(proc + "/cmdline", std::ios::binary);
    std::string arg;
    std::getline(in, arg, '\0');
    return arg;
  }

  pid_t pid_ = -1;
};

class ProcessCheck : public ::testing::Test {
 protected:
  tessarine::testing::TempDir temp_{"wowrun"};
  // This must be declared after temp_, because members are initialised in declaration order.
  const fs::path dir_ = temp_.path();
};

TEST_F(ProcessCheck, NoGameRunning) {
  const auto out = tp::tasklist_image_filter("Wow.exe");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "INFO: No tasks are running which match the specified criteria.\n");
  EXPECT_FALSE(tessarine::core::wow_running());
}

TEST_F(ProcessCheck, GameRunningUnderItsOwnName) {
  Sleeper game(dir_, "Wow.exe", (dir_ / "Wow.exe").string());
  ASSERT_GT(game.pid(), 0);
  const auto out = tp::tasklist_image_filter("Wow.exe");
  ASSERT_TRUE(out.has_value());
  EXPECT_NE(out->find("\nWow.exe "), std::string::npos) << *out;
  // The pid column is followed by the session name, "Console".
  EXPECT_NE(out->find(" " + std::to_string(game.pid()) + " Console "), std::string::npos) << *out;
  EXPECT_TRUE(tessarine::core::wow_running());
}

TEST_F(ProcessCheck, NameDifferingInCaseIsListedButDoesNotCount) {
  Sleeper game(dir_, "wow.exe", (dir_ / "wow.exe").string());
  ASSERT_GT(game.pid(), 0);
  const auto out = tp::tasklist_image_filter("Wow.exe");
  ASSERT_TRUE(out.has_value());
  EXPECT_NE(out->find("\nwow.exe "), std::string::npos) << *out;
  EXPECT_FALSE(tessarine::core::wow_running());
}

TEST_F(ProcessCheck, WineStyleWindowsImageNameCounts) {
  // Under Wine the process file is the loader; the game's Windows path is its argv[0].
  Sleeper game(dir_, "wine64-preloader",
               "C:\\Program Files (x86)\\World of Warcraft\\_retail_\\Wow.exe");
  ASSERT_GT(game.pid(), 0);
  const auto out = tp::tasklist_image_filter("Wow.exe");
  ASSERT_TRUE(out.has_value());
  EXPECT_NE(out->find("\nWow.exe "), std::string::npos) << *out;
  EXPECT_TRUE(tessarine::core::wow_running());
}

// A name shorter than the kernel's 15 bytes is the whole name: the process is not the game,
// whatever its first argument says.
TEST_F(ProcessCheck, WholeShortNameIsTheImageName) {
  Sleeper other(dir_, "idle", "C:\\Program Files (x86)\\World of Warcraft\\_retail_\\Wow.exe");
  ASSERT_GT(other.pid(), 0);
  EXPECT_EQ(*tp::tasklist_image_filter("Wow.exe"),
            "INFO: No tasks are running which match the specified criteria.\n");
  EXPECT_FALSE(tessarine::core::wow_running());
}

TEST_F(ProcessCheck, SimilarNamesDoNotMatch) {
  Sleeper a(dir_, "Wow.exe.bak", (dir_ / "Wow.exe.bak").string());
  Sleeper b(dir_, "MyWow.exe", (dir_ / "MyWow.exe").string());
  ASSERT_GT(a.pid(), 0);
  ASSERT_GT(b.pid(), 0);
  EXPECT_EQ(*tp::tasklist_image_filter("Wow.exe"),
            "INFO: No tasks are running which match the specified criteria.\n");
  EXPECT_FALSE(tessarine::core::wow_running());
}

TEST(CommandOutput, CapturesBothStreamsWithEmptyInput) {
  const auto out =
      tp::command_output("sh", {"-c", "cat; printf out; printf err >&2; printf ' again'; exit 3"});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stdout_bytes, "out again");
  EXPECT_EQ(out->stderr_bytes, "err");
  EXPECT_EQ(out->status, 3);
}

TEST(CommandOutput, ReadsLargeOutputOfBothStreamsToTheEnd) {
  const auto out = tp::command_output(
      "sh",
      {"-c", "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2; head -c 5 /dev/zero"});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stdout_bytes.size(), 3000005u);
  EXPECT_EQ(out->stderr_bytes.size(), 2000000u);
  EXPECT_EQ(out->status, 0);
}

TEST(CommandOutput, MissingProgramGivesNone) {
  EXPECT_FALSE(tp::command_output("no-such-program-here", {}).has_value());
  EXPECT_FALSE(tp::command_output("/nonexistent/tool", {"/FI"}).has_value());
}

}  // namespace
