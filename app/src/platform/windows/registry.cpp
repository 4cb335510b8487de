// Registry values read through the Win32 registry API.
#include "platform/registry.h"

#include <windows.h>

#include "platform/windows/wide.h"

namespace tessarine::platform {
namespace {

HKEY root_handle(RegRoot root) {
  return root == RegRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// The predefined roots are not ours to close (an empty subkey can hand one back).
bool is_predefined(HKEY key) {
  const auto value = reinterpret_cast<ULONG_PTR>(key);
  return value >= reinterpret_cast<ULONG_PTR>(HKEY_CLASSES_ROOT) &&
         value <= reinterpret_cast<ULONG_PTR>(HKEY_CURRENT_USER_LOCAL_SETTINGS);
}

class WinRegKey final : public RegKey {
 public:
  explicit WinRegKey(HKEY key) : key_(key) {}
  ~WinRegKey() override {
    if (!is_predefined(key_)) RegCloseKey(key_);
  }
  WinRegKey(const WinRegKey&) = delete;
  WinRegKey& operator=(const WinRegKey&) = delete;

  std::optional<RegRawValue> reg_get_raw_value(std::string_view name) const override {
    const std::wstring wname = win::wide_from_utf8(name);
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key_, wname.c_str(), nullptr, &type, nullptr, &size);
    std::vector<uint8_t> data;
    // The value can grow between the two calls; ask again until it fits.
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
      data.resize(size);
      DWORD got = size;
      status = RegQueryValueExW(key_, wname.c_str(), nullptr, &type, data.data(), &got);
      if (status == ERROR_SUCCESS) {
        data.resize(got);
        return RegRawValue{static_cast<RegType>(type), std::move(data)};
      }
      size = got;
    }
    return std::nullopt;
  }

 private:
  HKEY key_;
};

}  // namespace

std::unique_ptr<RegKey> reg_open_key(RegRoot root, std::string_view subkey) {
  const std::wstring wsubkey = win::wide_from_utf8(subkey);
  HKEY key = nullptr;
  // No view flag: the process's own view decides where WOW6432Node leads.
  if (RegOpenKeyExW(root_handle(root), wsubkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return nullptr;
  }
  return std::make_unique<WinRegKey>(key);
}

std::vector<std::unique_ptr<RegKey>> reg_open_keys(RegRoot root,
                                                   std::span<const std::string_view> subkeys) {
  std::vector<std::unique_ptr<RegKey>> keys;
  for (const auto subkey : subkeys) keys.push_back(reg_open_key(root, subkey));
  return keys;
}

// Here a Windows path text is already a path of this machine.
Path windows_path_to_local(std::string_view windows_path) {
  return os_string_from_str(windows_path);
}

// The file system ignores letter case itself.
Path windows_path_join(const Path& folder, std::string_view component) {
  return path_join(folder, component);
}

}  // namespace tessarine::platform
