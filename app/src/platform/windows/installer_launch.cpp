// Handing a downloaded installer to the Windows shell, then leaving so it can replace us.
#include "platform/installer_launch.h"

#include <windows.h>
// After windows.h, which they build on.
#include <objbase.h>
#include <shellapi.h>

#include <cstdlib>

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

}  // namespace

InstallerCommand installer_command(InstallerKind kind, const Path& package, InstallMode mode) {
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

std::string installer_launch_and_exit(InstallerKind kind, const Path& package, InstallMode mode) {
  const InstallerCommand command = installer_command(kind, package, mode);
  // The shell may hand the open to a component that needs COM on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const auto started = reinterpret_cast<INT_PTR>(ShellExecuteW(
      nullptr, L"open", command.file.c_str(),
      command.parameters.empty() ? nullptr : command.parameters.c_str(), nullptr, SW_SHOW));
  if (started > 32) std::exit(0);
  DWORD error = GetLastError();
  // Some failures come only as the shell's small return code, which names the same errors.
  if (error == 0) error = static_cast<DWORD>(started);
  if (SUCCEEDED(com)) CoUninitialize();
  return win::system_message(error) + " (os error " + std::to_string(error) + ")";
}

}  // namespace tessarine::platform
