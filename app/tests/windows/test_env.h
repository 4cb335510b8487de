#pragma once
// What the test program shares between its checks and its helper modes.
#include <windows.h>

#include <string>

// Set in the environment of a child that should act as a launched installer.
inline constexpr const wchar_t* kLaunchRecordVariable = L"TESSARINE_TEST_LAUNCH_RECORD";

inline std::wstring env_wide(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), n));
  return value;
}

inline std::wstring own_path() {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return std::wstring(buffer, n);
}

inline std::wstring own_folder() {
  const std::wstring self = own_path();
  return self.substr(0, self.find_last_of(L"\\/"));
}
