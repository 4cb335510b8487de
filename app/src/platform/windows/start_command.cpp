// The command line from the process's own record; a new process with CreateProcessW.
#include "platform/start_command.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <system_error>

#include "platform/windows/command_line.h"
#include "platform/windows/wide.h"

namespace tessarine::platform {

Result<Path, SystemError> current_executable() {
  // Long paths do not fit MAX_PATH: grow until the name is whole.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return Err(SystemError::last());
    if (n < buffer.size()) return Path(buffer.substr(0, n));
    buffer.resize(buffer.size() * 2);
  }
}

StartCommand current_start_command() {
  StartCommand c;
  if (auto executable = current_executable()) c.executable = std::move(*executable);
  int argc = 0;
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    for (int i = 0; i < argc; ++i) c.args.push_back(win::utf8_from_wide(argv[i]));
    LocalFree(argv);
  }
  if (c.args.empty()) c.args.push_back(win::utf8_from_wide(c.executable.native()));
  return c;
}

Result<Unit, SystemError> start_detached(const Path& executable,
                                         const std::vector<std::string>& args) {
  const std::wstring name = args.empty() ? executable.native() : win::wide_from_utf8(args.front());
  std::vector<std::string> rest;
  if (args.size() > 1) rest.assign(args.begin() + 1, args.end());
  std::wstring line = win::command_line(name, rest);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // No handle is inherited; the program's path is given apart from its command line, so no
  // search decides what runs.
  if (!CreateProcessW(executable.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return Err(SystemError::last());
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return Unit{};
}

}  // namespace tessarine::platform
