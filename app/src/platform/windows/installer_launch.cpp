// Handing a downloaded installer to the Windows shell, then leaving so it can replace us.
#include "platform/installer_launch.h"

#include <windows.h>
// After windows.h, which they build on.
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>

#include "platform/windows/command_line.h"
#include "platform/windows/wide.h"

namespace tessarine::platform {
namespace {

Path system_program(const wchar_t* name) {
  wchar_t buffer[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  // The system's own msiexec by full path: a copy beside the package must not run instead.
  if (n == 0 || n >= MAX_PATH) return Path(name);
  return Path(std::wstring(buffer, n) + L"\\" + name);
}

std::wstring with_args(std::wstring parameters, const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (!parameters.empty()) parameters += L' ';
    parameters += win::quote_argument(win::wide_from_utf8(arg));
  }
  return parameters;
}

InstallerCommand base_command(InstallerKind kind, const Path& package, InstallMode mode) {
  if (kind == InstallerKind::WindowsInstaller) {
    std::wstring parameters = L"/i \"" + package.native() + L"\"";
    switch (mode) {
      case InstallMode::BasicUi:
        parameters += L" /qb";
        break;
      case InstallMode::Quiet:
        parameters += L" /quiet";
        break;
      case InstallMode::Passive:
        parameters += L" /passive";
        break;
    }
    return {system_program(L"msiexec.exe"), std::move(parameters)};
  }
  switch (mode) {
    case InstallMode::BasicUi:
      return {package, L""};
    case InstallMode::Quiet:
      return {package, L"/QUIET"};
    case InstallMode::Passive:
      break;
  }
  return {package, L"/PASSIVE"};
}

}  // namespace

InstallerCommand installer_command(InstallerKind kind, const Path& package, InstallMode mode,
                                   const std::vector<std::string>& installer_args) {
  InstallerCommand command = base_command(kind, package, mode);
  command.parameters = with_args(std::move(command.parameters), installer_args);
  return command;
}

Result<Path, SystemError> installer_write_temp(std::span<const uint8_t> bytes, InstallerKind kind) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return Err(SystemError::last());
  // A folder only this run made, so that nothing already there is run in the installer's place.
  std::wstring folder;
  for (unsigned attempt = 0;; ++attempt) {
    folder = std::wstring(temp, n) + L"tessarine-update-" + std::to_wstring(GetCurrentProcessId()) +
             L"-" + std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt);
    if (CreateDirectoryW(folder.c_str(), nullptr)) break;
    if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 100) {
      return Err(SystemError::last());
    }
  }
  const Path file = Path(folder) /
                    (kind == InstallerKind::WindowsInstaller ? L"installer.msi" : L"installer.exe");
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return Err(SystemError::last());
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      const DWORD error = GetLastError();
      CloseHandle(h);
      DeleteFileW(file.c_str());
      return Err(SystemError::of(static_cast<int>(error)));
    }
    done += written;
  }
  if (!CloseHandle(h)) return Err(SystemError::last());
  return file;
}

SystemError installer_launch_and_exit(InstallerKind kind, const Path& package, InstallMode mode,
                                      const std::vector<std::string>& installer_args) {
  const InstallerCommand command = installer_command(kind, package, mode, installer_args);
  // The shell may hand the open to a component that needs COM on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const auto started = reinterpret_cast<INT_PTR>(ShellExecuteW(
      nullptr, L"open", command.file.c_str(),
      command.parameters.empty() ? nullptr : command.parameters.c_str(), nullptr, SW_SHOW));
  if (started > 32) {
    // Straight out: static destructors could wait on the very task thread that is here.
    std::fflush(nullptr);
    ExitProcess(0);
  }
  DWORD error = GetLastError();
  // Some failures come only as the shell's small return code, which names the same errors.
  if (error == 0) error = static_cast<DWORD>(started);
  if (SUCCEEDED(com)) CoUninitialize();
  return SystemError::of(static_cast<int>(error));
}

}  // namespace tessarine::platform
