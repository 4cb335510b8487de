// The folder dialog in a real GTK main loop on a private display. The command's blocking job runs
// on a thread of its own, as on the blocking pool; the main thread plays the user.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/commands.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Dialogs are found by this exact title; only visible toplevel windows that carry it count.
constexpr char kTitle[] = "Select your World of Warcraft _retail_ folder";

// The GList from GTK is freed here, but the windows it points to are not owned by this code.
std::vector<GtkWindow*> dialogs_with_title() {
  std::vector<GtkWindow*> found;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    const char* title = gtk_window_get_title(w);
    if (title != nullptr && std::string(title) == kTitle && gtk_widget_get_visible(GTK_WIDGET(w)))
      found.push_back(w);
  }
  g_list_free(all);
  return found;
}

// Turns the main loop until `done` holds or 20 s have passed.
bool run_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // With may_block FALSE the call returns false when nothing was dispatched, and the loop then
    // sleeps 5 ms instead of spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return true;
}

struct Seen {
  std::string title;
  std::optional<std::string> folder;  // the dialog's current folder, when it has one
  bool folder_mode = false;
};

// Folder mode and current folder are read only when the window is a GtkFileChooser; otherwise they
// keep their defaults.
Seen look_at(GtkWindow* w) {
  Seen seen;
  seen.title = gtk_window_get_title(w);
  if (GTK_IS_FILE_CHOOSER(w)) {
    auto* chooser = GTK_FILE_CHOOSER(w);
    seen.folder_mode =
        gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    if (gchar* f = gtk_file_chooser_get_current_folder(chooser)) {
      seen.folder = f;
      g_free(f);
    }
  }
  return seen;
}

class PickFolder : public ::testing::Test {
 protected:
  void TearDown() override {
    // Nothing may stay open for the next case.
    for (auto* w : dialogs_with_title()) gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
    run_until([] { return dialogs_with_title().empty(); });
  }

  // Starts the command's job, waits for its dialog, lets `act` handle it, and answers the
  // command's result.
  std::optional<std::string> pick(const std::optional<std::string>& current,
                                  const std::function<void(GtkWindow*)>& act, Seen* seen) {
    // The job runs on its own thread because it blocks until the dialog is answered, while this
    // thread must keep turning the main loop that shows and answers the dialog.
    auto answer = std::async(std::launch::async,
                             [current] { return tessarine::core::pick_folder_dialog(current); });
    EXPECT_TRUE(run_until([] { return !dialogs_with_title().empty(); })) << "no dialog opened";
    auto open = dialogs_with_title();
    if (open.empty()) return std::nullopt;
    // Let the chooser settle on its folder before it is read.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    run_until([&] { return std::chrono::steady_clock::now() > settle; });
    // Only the first dialog found is inspected and acted on; the cases here open one at a time.
    if (seen != nullptr) *seen = look_at(open.front());
    act(open.front());
    // The future is polled with a zero wait between loop turns, because a blocking get() here
    // would stop the main loop the dialog needs.
    EXPECT_TRUE(run_until([&] {
      return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    })) << "the command did not answer";
    return answer.get();
  }

  static void cancel(GtkWindow* w) { gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL); }
  // Sets the folder, then turns the loop until the chooser reads back that same folder, and only
  // then accepts. Accepting earlier could answer the folder shown before.
  static std::function<void(GtkWindow*)> choose(const fs::path& folder) {
    return [folder](GtkWindow* w) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(w), folder.c_str());
      run_until([&] {
        gchar* f = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(w));
        const bool there = f != nullptr && fs::path(f) == folder;
        g_free(f);
        return there;
      });
      gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
    };
  }

  tessarine::testing::TempDir temp_{"pick"};
  const fs::path dir_ = temp_.path();
};

// A path with a trailing separator and a symlink to the folder must both open in that folder.
// Canonical forms are compared so that a link or a trailing slash in the reported path does not
// matter.
TEST_F(PickFolder, OpensInTheCurrentFolderAndCancelAnswersNull) {
  fs::create_directories(dir_ / "World of Warcraft/_retail_");
  fs::create_directory_symlink(dir_ / "World of Warcraft/_retail_", dir_ / "link");
  struct Case {
    std::string current;
    fs::path start;
  } cases[] = {
      {(dir_ / "World of Warcraft/_retail_").string(), dir_ / "World of Warcraft/_retail_"},
      {(dir_ / "World of Warcraft/_retail_/").string(), dir_ / "World of Warcraft/_retail_"},
      {(dir_ / "link").string(), dir_ / "World of Warcraft/_retail_"},
  };
  for (const auto& c : cases) {
    Seen seen;
    EXPECT_EQ(pick(c.current, cancel, &seen), std::nullopt) << c.current;
    EXPECT_EQ(seen.title, kTitle);
    EXPECT_TRUE(seen.folder_mode);
    ASSERT_TRUE(seen.folder.has_value()) << c.current;
    EXPECT_EQ(fs::canonical(*seen.folder), fs::canonical(c.start)) << c.current;
  }
}

TEST_F(PickFolder, OpensWithoutAStartFolderUnlessCurrentIsAFolder) {
  fs::create_directories(dir_ / "game");
  std::ofstream(dir_ / "game/Wow.exe") << "x";
  fs::create_directory_symlink(dir_ / "missing", dir_ / "game/dangling");
  // A file, a missing name, a dangling link, an empty string and no value are the inputs that are
  // not a folder. For these the dialog gets no start folder.
  const std::optional<std::string> cases[] = {
      (dir_ / "game/Wow.exe").string(),
      (dir_ / "game/missing").string(),
      (dir_ / "game/dangling").string(),
      "",
      std::nullopt,
  };
  for (const auto& current : cases) {
    Seen seen;
    EXPECT_EQ(pick(current, cancel, &seen), std::nullopt);
    EXPECT_EQ(seen.title, kTitle);
    // Where the system opens it is its own choice, but not in or beside the given path.
    if (seen.folder) {
      EXPECT_NE(fs::path(*seen.folder), dir_ / "game") << current.value_or("(none)");
      EXPECT_NE(fs::path(*seen.folder), dir_ / "game/missing") << current.value_or("(none)");
    }
  }
}

TEST_F(PickFolder, ChoosingAFolderAnswersItsDisplayForm) {
  const fs::path target = dir_ / "Jocuri/World of Warcraft/_retail_";
  fs::create_directories(target);
  // Choosing answers the chosen path as plain text, here with spaces inside its names.
  EXPECT_EQ(pick((dir_ / "Jocuri").string(), choose(target), nullptr), target.string());
}

TEST_F(PickFolder, TwoCallsOpenTwoDialogs) {
  // Two calls at once must each open a dialog rather than one waiting for the other; both are then
  // cancelled and both answer null.
  auto first = std::async(std::launch::async,
                          [] { return tessarine::core::pick_folder_dialog(std::nullopt); });
  auto second = std::async(std::launch::async,
                           [] { return tessarine::core::pick_folder_dialog(std::nullopt); });
  ASSERT_TRUE(run_until([] { return dialogs_with_title().size() == 2; }));
  for (auto* w : dialogs_with_title()) cancel(w);
  auto ready = [](auto& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  ASSERT_TRUE(run_until([&] { return ready(first) && ready(second); }));
  EXPECT_EQ(first.get(), std::nullopt);
  EXPECT_EQ(second.get(), std::nullopt);
}

}  // namespace

// GTK must be initialised before any test runs. Without a display the run exits with code 1
// instead of running the tests.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
