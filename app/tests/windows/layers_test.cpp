// The Windows layers against the real Win32 API, on the folders and registry values that
// run-under-wine.sh prepares under C:\tess.
#include <windows.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "lib/commands.h"
#include "platform/folder_dialog.h"
#include "platform/installer_launch.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/start_command.h"
#include "platform/thread.h"
#include "platform/windows/wide.h"
#include "test_env.h"

using namespace tessarine::platform;

namespace {

// All path comparisons go through the display form, as UTF-8 text.
std::string text(const Path& p) {
  return path_display_fmt(p);
}

// What a started program wrote to `record`, waiting up to 20 s for it to appear.
std::string wait_for_note(const std::wstring& record) {
  // Polls every 100 ms for up to 20 s. A record that exists but is still empty counts as not yet
  // written, and a timeout returns "" so that CHECK_EQ shows an empty note.
  for (int i = 0; i < 200; ++i) {
    if (auto bytes = fs_read(Path(record)); bytes && !bytes->empty()) {
      return std::string(bytes->begin(), bytes->end());
    }
    Sleep(100);
  }
  return "";
}

}  // namespace

// A trailing backslash or forward slash stops a second separator from being added. An empty base
// gives the bare second part with no leading separator.
TEST_CASE("path_join puts one backslash between, unless the first part ends with a separator") {
  struct Case {
    const char* base;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\Games\\World of Warcraft", "C:\\Games\\World of Warcraft\\_retail_"},
      {"C:\\Games\\World of Warcraft\\", "C:\\Games\\World of Warcraft\\_retail_"},
      {"C:/Games/World of Warcraft/", "C:/Games/World of Warcraft/_retail_"},
      {"relative", "relative\\_retail_"},
      {"", "_retail_"},
  };
  for (const auto& c : cases) {
    CHECK_EQ(text(path_join(os_string_from_str(c.base), "_retail_")), std::string(c.expected));
  }
}

// The UTF-8 text survives the round trip through the wide form unchanged. A lone 0xD800, or a high
// surrogate at the end, each become EF BF BD, the UTF-8 form of U+FFFD.
TEST_CASE("display form keeps the text and shows an unpaired surrogate as U+FFFD") {
  CHECK_EQ(text(os_string_from_str("D:\\Jocuri\\\xC8\x99i \xF0\x9F\x8E\xAE")),
           std::string("D:\\Jocuri\\\xC8\x99i \xF0\x9F\x8E\xAE"));
  const std::wstring lone = {L'C', L':', L'\\', static_cast<wchar_t>(0xD800), L'x'};
  CHECK_EQ(text(Path(lone)), std::string("C:\\\xEF\xBF\xBDx"));
  const std::wstring trailing_high = {L'a', static_cast<wchar_t>(0xDBFF)};
  CHECK_EQ(text(Path(trailing_high)), std::string("a\xEF\xBF\xBD"));
}

// Links are followed, so a link to a file exists but is not a folder, while a dangling link does
// not exist. A trailing backslash still names the folder, and a name with a quote or an empty text
// does not exist.
TEST_CASE("exists and is-folder follow links; a dangling link and a bad name do not exist") {
  struct Case {
    const char* path;
    bool exists;
    bool is_dir;
  };
  const Case cases[] = {
      {"C:\\tess\\fs\\folder", true, true},
      {"C:\\tess\\fs\\folder\\", true, true},
      {"C:\\tess\\fs\\file.txt", true, false},
      {"C:\\tess\\fs\\link-to-folder", true, true},
      {"C:\\tess\\fs\\link-to-file", true, false},
      {"C:\\tess\\fs\\dangling", false, false},
      {"C:\\tess\\fs\\missing", false, false},
      {"C:\\tess\\fs\\bad\"name", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    const Path p = os_string_from_str(c.path);
    if (fs_metadata(p) != c.exists)
      check::fail(__FILE__, __LINE__, std::string("exists ") + c.path);
    if (path_is_dir(p) != c.is_dir)
      check::fail(__FILE__, __LINE__, std::string("is_dir ") + c.path);
  }
  // An inner NUL makes a bad name, not the shorter path before it.
  const Path nul = os_string_from_str(std::string("C:\\tess\\fs\\folder") + std::string("\0x", 2));
  CHECK(!fs_metadata(nul));
  CHECK(!path_is_dir(nul));
  CHECK(!fs_read(nul).ok());
}

// The size guard keeps substr in range. The second read shows that an existing empty file reads ok
// with no bytes, unlike a missing one.
TEST_CASE("reading a missing file gives the system's error with its code") {
  const auto read = fs_read(os_string_from_str("C:\\tess\\fs\\missing"));
  CHECK(!read.ok());
  if (read.ok()) return;
  const std::string shown = read.error().display();
  CHECK(shown.size() > 13 && shown.substr(shown.size() - 13) == " (os error 2)");
  const auto back = fs_read(os_string_from_str("C:\\tess\\fs\\file.txt"));
  CHECK(back.ok() && back->empty());
}

// The setup's prepared folders decide the answers. The leading-space case shows the text is not
// trimmed before use.
TEST_CASE("validate_path: WTF as a folder or a file counts; the text is used unchanged") {
  struct Case {
    const char* path;
    bool expected;
  };
  const Case cases[] = {
      {"C:\\tess\\fs\\retail", true},   {"C:\\tess\\fs\\retail\\", true},
      {"C:\\tess\\fs\\wtf-file", true}, {"C:\\tess\\fs\\folder", false},
      {"C:\\tess\\fs\\missing", false}, {" C:\\tess\\fs\\retail", false},
  };
  for (const auto& c : cases) {
    if (tessarine::core::validate_path(c.path) != c.expected) {
      check::fail(__FILE__, __LINE__, std::string("validate_path ") + c.path);
    }
  }
}

// The current folder is restored afterwards so later cases see the original one.
TEST_CASE("validate_path with an empty text looks in the current folder") {
  wchar_t before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  SetCurrentDirectoryW(L"C:\\tess\\fs\\retail");
  CHECK(tessarine::core::validate_path(""));
  SetCurrentDirectoryW(L"C:\\tess\\fs\\folder");
  CHECK(!tessarine::core::validate_path(""));
  SetCurrentDirectoryW(before);
}

// Types are reported raw. Expand strings come back unexpanded, a multi-string joins its parts with
// a newline, an empty string stays empty text, and DWORD and binary values give no text.
TEST_CASE("registry values: raw type and data, read as text by the shared rules") {
  const auto key = reg_open_key(RegRoot::CurrentUser, "Software\\TessarineTest");
  CHECK(key != nullptr);
  if (!key) return;
  struct Case {
    const char* name;
    RegType type;
    const char* text;  // nullptr: not text
  };
  const Case cases[] = {
      {"Sz", RegType::String, "C:\\Games\\World of Warcraft\\"},
      {"Expand", RegType::ExpandString, "%SystemDrive%\\Games"},
      {"Multi", RegType::MultiString, "one\ntwo"},
      {"Empty", RegType::String, ""},
      {"Dword", RegType::Dword, nullptr},
      {"Bin", RegType::Binary, nullptr},
  };
  for (const auto& c : cases) {
    const auto raw = key->reg_get_raw_value(c.name);
    if (!raw) {
      check::fail(__FILE__, __LINE__, std::string("no value ") + c.name);
      continue;
    }
    CHECK_EQ(static_cast<int>(raw->type), static_cast<int>(c.type));
    const auto as_text = reg_value_to_string(*raw);
    if (c.text == nullptr) {
      CHECK(!as_text);
    } else if (!as_text || *as_text != c.text) {
      check::fail(__FILE__, __LINE__, std::string("text of ") + c.name);
    }
  }
  CHECK(!key->reg_get_raw_value("Missing"));
  CHECK(reg_open_key(RegRoot::LocalMachine, "SOFTWARE\\TessarineNoSuchKey") == nullptr);
}

TEST_CASE("closing a key opened without a subkey leaves the predefined root usable") {
  { auto root = reg_open_key(RegRoot::CurrentUser, ""); }
  const auto key = reg_open_key(RegRoot::CurrentUser, "Software\\TessarineTest");
  CHECK(key != nullptr);
  if (key) CHECK(key->reg_get_raw_value("Sz").has_value());
}

// The test program runs itself in echo-args mode, which prints each argument in angle brackets on
// its own line. It also writes "to stderr" and exits with 7. Empty arguments, embedded quotes and
// trailing backslashes must survive the command-line quoting.
TEST_CASE("command_output: arguments arrive intact, both outputs and the status are captured") {
  const std::string self = win::utf8_from_wide(own_path());
  const auto out = command_output(
      self, {"echo-args", "IMAGENAME eq Wow.exe", "", "say \"hi\"", "tail\\", "a\\\\b", "x\\\"y"});
  CHECK(out.has_value());
  if (!out) return;
  CHECK_EQ(out->stdout_bytes,
           std::string("<IMAGENAME eq Wow.exe>\n<>\n<say \"hi\">\n<tail\\>\n<a\\\\b>\n<x\\\"y>\n"));
  CHECK_EQ(out->stderr_bytes, std::string("to stderr"));
  CHECK_EQ(out->status, 7);
}

// 3,000,000 bytes go to each stream, and both must arrive in full.
TEST_CASE("command_output reads both outputs to the end, however much the child writes") {
  const std::string self = win::utf8_from_wide(own_path());
  const auto out = command_output(self, {"flood", "3000000"});
  CHECK(out.has_value());
  if (!out) return;
  CHECK_EQ(out->stdout_bytes.size(), size_t{3000000});
  CHECK_EQ(out->stderr_bytes.size(), size_t{3000000});
  CHECK_EQ(out->status, 0);
}

TEST_CASE("command_output gives the child an empty standard input") {
  // In read-stdin mode the child prints "empty" when its standard input has nothing to read.
  const auto out = command_output(win::utf8_from_wide(own_path()), {"read-stdin"});
  CHECK(out.has_value());
  if (out) CHECK_EQ(out->stdout_bytes, std::string("empty"));
}

TEST_CASE("command_output: a program that cannot be started gives none") {
  CHECK(!command_output("C:\\tess\\no-such-program.exe", {}).has_value());
  CHECK(!command_output("tessarine-no-such-tool", {}).has_value());
}

TEST_CASE("a bare program name is not taken from the current folder") {
  wchar_t before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  // The folder holds a copy of this program named tasklist.exe that would echo instead.
  SetCurrentDirectoryW(L"C:\\tess\\planted");
  // If the current folder were searched first, the planted copy would echo "<planted>".
  const auto out = command_output("tasklist", {"echo-args", "planted"});
  // The folder is restored right after the call, before any check, so later cases run in the
  // original folder.
  SetCurrentDirectoryW(before);
  CHECK(out.has_value());
  if (out) CHECK(out->stdout_bytes.find("<planted>") == std::string::npos);
}

TEST_CASE("the start command gives the executable and the arguments as they were passed") {
  const std::string self = win::utf8_from_wide(own_path());
  const auto out = command_output(self, {"start-command", "two words", "", "say \"hi\"", "tail\\"});
  CHECK(out.has_value());
  if (out) CHECK_EQ(out->stdout_bytes, self + "\n<two words>\n<>\n<say \"hi\">\n<tail\\>\n");
}

// The record variable makes the child write its command line to the file. It is cleared straight
// after the start so later children write nothing.
TEST_CASE("start_detached starts the program with its arguments and does not wait for it") {
  const std::wstring record = L"C:\\tess\\launch\\detached.txt";
  DeleteFileW(record.c_str());
  // The child notes its command line, as a launched installer does.
  SetEnvironmentVariableW(kLaunchRecordVariable, record.c_str());
  const auto started = start_detached(Path(own_path()), {"tessarine", "--flag", "two words"});
  SetEnvironmentVariableW(kLaunchRecordVariable, nullptr);
  CHECK(started.ok());
  const std::string noted = wait_for_note(record);
  // argv[0] is quoted in the note, and of the other arguments only the one with a space is.
  CHECK_EQ(noted, std::string("\"tessarine\" --flag \"two words\""));
  CHECK(!start_detached(Path(L"C:\\tess\\launch\\missing.exe"), {"missing"}).ok());
}

TEST_CASE("the system's tasklist runs, and with no game running wow_running is false") {
  CHECK(tasklist_image_filter("Wow.exe").has_value());
  CHECK(!tessarine::core::wow_running());
}

// An 8 MiB stack is asked for and a 7 MiB local array is filled on it. A different thread id shows
// the job ran elsewhere, and reading ran_on afterwards relies on the call waiting for it.
TEST_CASE("the start-up thread runs its job on a stack of the size asked for, and is waited for") {
  const DWORD caller = GetCurrentThreadId();
  DWORD ran_on = caller;
  const auto ran = run_on_thread_and_wait(8 * 1024 * 1024, "app-manifest", [&] {
    ran_on = GetCurrentThreadId();
    // Far past a new thread's usual 1 MiB: a smaller stack would fault here.
    volatile char big[7 * 1024 * 1024];
    std::memset(const_cast<char*>(big), 1, sizeof big);
  });
  CHECK(ran.ok());
  CHECK(ran_on != caller);
}

// A setup program is its own file and takes an upper-case switch, with none for BasicUi. A Windows
// installer runs through msiexec with /i, the quoted package path and a lower-case switch, /qb for
// BasicUi.
TEST_CASE("installer commands for each kind and install mode") {
  struct Case {
    InstallerKind kind;
    InstallMode mode;
    const wchar_t* file_end;
    const wchar_t* parameters;
  };
  const Path package(L"C:\\Users\\me\\Temp\\Tessarine 0.5.0\\setup package");
  const Case cases[] = {
      {InstallerKind::SetupProgram, InstallMode::Passive, L"setup package", L"/PASSIVE"},
      {InstallerKind::SetupProgram, InstallMode::Quiet, L"setup package", L"/QUIET"},
      {InstallerKind::SetupProgram, InstallMode::BasicUi, L"setup package", L""},
      {InstallerKind::WindowsInstaller, InstallMode::Passive, L"\\msiexec.exe",
       L"/i \"C:\\Users\\me\\Temp\\Tessarine 0.5.0\\setup package\" /passive"},
      {InstallerKind::WindowsInstaller, InstallMode::Quiet, L"\\msiexec.exe",
       L"/i \"C:\\Users\\me\\Temp\\Tessarine 0.5.0\\setup package\" /quiet"},
      {InstallerKind::WindowsInstaller, InstallMode::BasicUi, L"\\msiexec.exe",
       L"/i \"C:\\Users\\me\\Temp\\Tessarine 0.5.0\\setup package\" /qb"},
  };
  for (const auto& c : cases) {
    const auto command = installer_command(c.kind, package, c.mode);
    const std::wstring file = command.file.native();
    const std::wstring end = c.file_end;
    CHECK(file.size() >= end.size() &&
          file.compare(file.size() - end.size(), end.size(), end) == 0);
    CHECK_EQ(win::utf8_from_wide(command.parameters), win::utf8_from_wide(c.parameters));
  }
  // Extra installer arguments follow the mode's switch, quoted where needed.
  const auto extra = installer_command(InstallerKind::SetupProgram, package, InstallMode::Passive,
                                       {"/D=C:\\Games", "two words"});
  CHECK_EQ(win::utf8_from_wide(extra.parameters),
           std::string("/PASSIVE /D=C:\\Games \"two words\""));
  // msiexec is the system's, by its full path.
  const auto msi =
      installer_command(InstallerKind::WindowsInstaller, package, InstallMode::Passive);
  // A match at index 1 means the path begins with a drive letter, a colon and a backslash, so it
  // is absolute.
  CHECK(msi.file.native().find(L":\\") == 1);
}

// The two writes must land in different folders. Each file is named for its kind, and reading it
// back gives the same bytes.
TEST_CASE("the package is written to a new folder of its own, named for its kind") {
  const std::vector<uint8_t> bytes(300000, 0x4D);
  const auto exe = installer_write_temp(bytes, InstallerKind::SetupProgram);
  const auto msi = installer_write_temp(bytes, InstallerKind::WindowsInstaller);
  CHECK(exe.ok() && msi.ok());
  if (!exe.ok() || !msi.ok()) return;
  CHECK(exe->filename().native() == L"installer.exe");
  CHECK(msi->filename().native() == L"installer.msi");
  CHECK(exe->parent_path() != msi->parent_path());
  const auto back = fs_read(*exe);
  CHECK(back.ok() && *back == bytes);
}

// A copy of the test program with a space in its name stands in as the installer. The launching
// child must exit with 0, and the copy notes its command line in the record.
TEST_CASE("launching a setup program starts it with the passive switch and ends with code 0") {
  const std::wstring record = L"C:\\tess\\launch\\record.txt";
  const std::wstring setup = L"C:\\tess\\launch\\Tessarine setup.exe";
  DeleteFileW(record.c_str());
  CHECK(CopyFileW(own_path().c_str(), setup.c_str(), FALSE));
  SetEnvironmentVariableW(kLaunchRecordVariable, record.c_str());
  const auto out = command_output(win::utf8_from_wide(own_path()),
                                  {"launch-installer", win::utf8_from_wide(setup)});
  SetEnvironmentVariableW(kLaunchRecordVariable, nullptr);
  CHECK(out.has_value());
  if (!out) return;
  CHECK_EQ(out->status, 0);
  // The installer runs on its own; wait a bounded while for its note.
  const std::string noted = wait_for_note(record);
  CHECK(noted.find("Tessarine setup.exe") != std::string::npos);
  CHECK(noted.find("/PASSIVE") != std::string::npos);
}

// A failed start makes the launching child exit with 3 after printing the system error text.
TEST_CASE("launching a missing installer returns the system's error and does not exit") {
  const auto out = command_output(win::utf8_from_wide(own_path()),
                                  {"launch-installer", "C:\\tess\\launch\\missing.exe"});
  CHECK(out.has_value());
  if (!out) return;
  CHECK_EQ(out->status, 3);
  CHECK(out->stdout_bytes.find("(os error") != std::string::npos);
}
