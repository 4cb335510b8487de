// The system's folder picker: the common item dialog in folder-picking mode.
#include "platform/folder_dialog.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <shobjidl.h>

#include "platform/windows/wide.h"

namespace tessarine::platform {
namespace {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T** out() { return &p_; }
  void** out_void() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// The component model, set up for this thread alone while the dialog lives.
class ComApartment {
 public:
  ComApartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  // A thread already in another apartment can still show the dialog.
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT hr_;
};

// The full path, separators as backslashes; empty when the system cannot make one.
std::wstring full_path(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return {};
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);  // too small: n is the size needed, its terminator included
  }
}

std::optional<Path> show_dialog(const FolderDialog& dialog) {
  ComPtr<IFileOpenDialog> picker;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFileOpenDialog, picker.out_void()))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(picker->GetOptions(&options)) ||
      FAILED(picker->SetOptions(options | FOS_PICKFOLDERS)) ||
      FAILED(picker->SetTitle(win::wide_from_utf8(dialog.title).c_str()))) {
    return std::nullopt;
  }
  if (dialog.directory) {
    // The shell parses only full paths in backslash form; a relative one or one with forward
    // slashes is made full first. A start folder the shell still cannot name is dropped; the
    // dialog opens anyway.
    const std::wstring full = full_path(dialog.directory->native());
    ComPtr<IShellItem> folder;
    if (!full.empty() && SUCCEEDED(SHCreateItemFromParsingName(
                             full.c_str(), nullptr, IID_IShellItem, folder.out_void()))) {
      picker->SetFolder(folder.get());
    }
  }
  // No owner window: the application's window stays usable meanwhile.
  if (FAILED(picker->Show(nullptr))) return std::nullopt;
  ComPtr<IShellItem> chosen;
  if (FAILED(picker->GetResult(chosen.out()))) return std::nullopt;
  wchar_t* path = nullptr;
  if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
  Path result(path);
  CoTaskMemFree(path);
  return result;
}

}  // namespace

std::optional<Path> folder_dialog_pick_folder(const FolderDialog& dialog) {
  ComApartment apartment;
  if (!apartment.usable()) return std::nullopt;
  return show_dialog(dialog);
}

}  // namespace tessarine::platform
