// The folder picker through the command's dialog body, driven by a watcher thread that finds
// the dialog's window, types into it and presses a button.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "check.h"
#include "lib/commands.h"
#include "platform/windows/wide.h"

namespace {

const char kTitle[] = "Select your World of Warcraft _retail_ folder";
constexpr int kFileNameEdit = 1152;  // the dialog's file name box

struct Search {
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK match_window(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  wchar_t title[256] = {};
  GetWindowTextW(hwnd, title, 256);
  if (pid == GetCurrentProcessId() && IsWindowVisible(hwnd) && search->title == title) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

HWND find_dialog() {
  Search search{tessarine::platform::win::wide_from_utf8(kTitle)};
  EnumWindows(match_window, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

[[noreturn]] void give_up(const char* why) {
  std::printf("%s\n", why);
  std::fflush(stdout);
  ExitProcess(2);
}

// Types `name` (when given) and presses `button` once the dialog shows. A dialog that does not
// show, or does not close, ends the program, so that the run cannot hang.
std::thread drive_dialog(int button, std::wstring name) {
  return std::thread([button, name] {
    HWND dialog = nullptr;
    for (int i = 0; i < 300 && !dialog; ++i) {
      dialog = find_dialog();
      if (!dialog) Sleep(100);
    }
    if (!dialog) give_up("the folder dialog did not show within 30 s");
    Sleep(300);  // let it finish opening its start folder
    if (!name.empty()) SetDlgItemTextW(dialog, kFileNameEdit, name.c_str());
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    for (int i = 0; i < 100 && IsWindow(dialog); ++i) Sleep(100);
    if (IsWindow(dialog)) give_up("the folder dialog did not close within 10 s");
  });
}

// The command's dialog body, on a thread of its own as the blocking pool runs it.
std::optional<std::string> pick(std::optional<std::string> current, int button,
                                std::wstring name = L"") {
  std::optional<std::string> chosen;
  std::thread picker([&] { chosen = tessarine::core::pick_folder_dialog(current); });
  auto driver = drive_dialog(button, std::move(name));
  driver.join();
  picker.join();
  return chosen;
}

}  // namespace

TEST_CASE("folder dialog: cancel answers none") {
  CHECK(!pick("C:\\tess\\fs\\folder", IDCANCEL).has_value());
  CHECK(!pick(std::nullopt, IDCANCEL).has_value());
}

// A start folder that is a file, missing or empty is dropped; the dialog still opens.
TEST_CASE("folder dialog: opens without a start folder when current is no folder") {
  for (const char* current : {"C:\\tess\\fs\\file.txt", "C:\\tess\\fs\\missing", ""}) {
    CHECK(!pick(current, IDCANCEL).has_value());
  }
}

// A subfolder named by its bare name is looked for in the folder the dialog opened in.
TEST_CASE("folder dialog: opens in the start folder and answers the folder chosen") {
  CHECK_EQ(pick("C:\\tess\\fs\\folder", IDOK, L"inside-start").value_or("null"),
           std::string("C:\\tess\\fs\\folder\\inside-start"));
}

TEST_CASE("folder dialog: a link to a folder is a start folder too") {
  CHECK_EQ(pick("C:\\tess\\fs\\link-to-folder", IDOK, L"inside-start").value_or("null"),
           std::string("C:\\tess\\fs\\link-to-folder\\inside-start"));
}

// Forward slashes and a relative path name a start folder as well as the full form does.
TEST_CASE("folder dialog: a start folder with forward slashes or a relative one still opens") {
  CHECK_EQ(pick("C:/tess/fs/folder", IDOK, L"inside-start").value_or("null"),
           std::string("C:\\tess\\fs\\folder\\inside-start"));
  wchar_t before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  SetCurrentDirectoryW(L"C:\\tess\\fs");
  const auto relative = pick("folder", IDOK, L"inside-start");
  SetCurrentDirectoryW(before);
  CHECK_EQ(relative.value_or("null"), std::string("C:\\tess\\fs\\folder\\inside-start"));
}
