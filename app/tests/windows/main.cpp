// The Windows test program. Run under Wine by run-under-wine.sh, which prepares the registry
// and the folders. Besides the checks it has helper modes that the checks start as children.
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "check.h"
#include "lib/commands.h"
#include "platform/installer_launch.h"
#include "platform/start_command.h"
#include "platform/windows/wide.h"
#include "test_env.h"

namespace {

std::vector<std::wstring> wide_arguments() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::wstring> args(argv, argv + argc);
  LocalFree(argv);
  return args;
}

void write_all(HANDLE h, const std::string& bytes) {
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Started by the shell in place of a setup program: notes its command line and leaves.
void record_launch(const std::wstring& record_file) {
  HANDLE f = CreateFileW(record_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) std::exit(2);
  write_all(f, tessarine::platform::win::utf8_from_wide(GetCommandLineW()));
  CloseHandle(f);
  std::exit(0);
}

}  // namespace

int main() {
  using tessarine::platform::win::utf8_from_wide;
  const auto args = wide_arguments();
  const std::wstring mode = args.size() > 1 ? args[1] : L"";
  // The launching child passes the variable on to the installer it starts.
  if (const auto record = env_wide(kLaunchRecordVariable);
      !record.empty() && mode != L"launch-installer") {
    record_launch(record);
  }

  if (mode == L"detect") {
    const auto found = tessarine::core::detect_wow();
    // A folder found that validate_path turns down shows as a different answer.
    const bool valid = !found || tessarine::core::validate_path(*found);
    std::printf("%s%s\n", found ? found->c_str() : "null", valid ? "" : " (validate_path false)");
    return 0;
  }
  if (mode == L"echo-args") {
    // Each argument on a line of its own, as this program received it.
    std::string out;
    for (size_t i = 2; i < args.size(); ++i) {
      out += '<';
      out += utf8_from_wide(args[i]);
      out += ">\n";
    }
    write_all(GetStdHandle(STD_OUTPUT_HANDLE), out);
    write_all(GetStdHandle(STD_ERROR_HANDLE), "to stderr");
    return 7;
  }
  if (mode == L"start-command") {
    // The executable, then each argument after the mode, as the platform layer reads them.
    const auto c = tessarine::platform::current_start_command();
    std::string out = utf8_from_wide(c.executable.native()) + "\n";
    for (size_t i = 2; i < c.args.size(); ++i) out += "<" + c.args[i] + ">\n";
    write_all(GetStdHandle(STD_OUTPUT_HANDLE), out);
    return 0;
  }
  if (mode == L"flood" && args.size() > 2) {
    const std::string block(std::stoul(args[2]), 'x');
    write_all(GetStdHandle(STD_ERROR_HANDLE), block);
    write_all(GetStdHandle(STD_OUTPUT_HANDLE), block);
    return 0;
  }
  if (mode == L"read-stdin") {
    char c;
    DWORD got = 0;
    const BOOL ok = ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr);
    std::printf("%s", ok && got == 0 ? "empty" : "not empty");
    return 0;
  }
  if (mode == L"launch-installer" && args.size() > 2) {
    const auto error = tessarine::platform::installer_launch_and_exit(
        tessarine::platform::InstallerKind::SetupProgram, args[2],
        tessarine::platform::InstallMode::Passive);
    std::printf("%s\n", error.display().c_str());
    return 3;
  }
  return check::run_all(mode.empty() ? "" : utf8_from_wide(mode));
}
