// The resources of the executable built beside this program, read back as Windows reads them.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check.h"
#include "platform/windows/wide.h"
#include "test_env.h"

using tessarine::platform::win::utf8_from_wide;

namespace {

std::wstring resource_program() {
  return own_folder() + L"\\tessarine_resources.exe";
}

// Reads the size first, then the block. An empty vector means there is no version resource or the
// read failed, which the test checks before any query.
std::vector<uint8_t> version_block(const std::wstring& file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  std::vector<uint8_t> block(size);
  if (size == 0 || !GetFileVersionInfoW(file.c_str(), 0, size, block.data())) block.clear();
  return block;
}

std::string string_value(std::vector<uint8_t>& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0) return "<none>";
  std::wstring text(static_cast<const wchar_t*>(value), length);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return utf8_from_wide(text);
}

#pragma pack(push, 2)
// Packed to 2 so that each entry is 14 bytes, as in the resource: four BYTEs, two WORDs, a DWORD
// and a WORD. Natural alignment would pad it to 16 and misplace every entry after the first.
struct IconDirEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
// Six bytes, with the entries following it directly, which is why they are read from dir + 1.
struct IconDir {
  WORD reserved, type, count;
};
#pragma pack(pop)

}  // namespace

TEST_CASE("version resource: names, company and versions") {
  auto block = version_block(resource_program());
  CHECK(!block.empty());
  if (block.empty()) return;
  struct Case {
    const wchar_t* name;
    const char* expected;
  };
  const Case cases[] = {
      {L"ProductName", "Orvane Keltor Tessarine"},
      {L"FileDescription", "Orvane Keltor Tessarine"},
      {L"CompanyName", "orvanekeltor"},
      {L"FileVersion", "0.4.0"},
      {L"ProductVersion", "0.4.0"},
  };
  for (const auto& c : cases) CHECK_EQ(string_value(block, c.name), std::string(c.expected));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  CHECK(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  if (fixed) {
    // The high word holds the major number and the low word the minor, so 0.4 gives (0 << 16) | 4
    // = 4. The LS word holds patch and build, both 0.
    CHECK_EQ(fixed->dwFileVersionMS, DWORD{(0u << 16) | 4u});
    CHECK_EQ(fixed->dwFileVersionLS, DWORD{0});
    CHECK_EQ(fixed->dwProductVersionMS, DWORD{(0u << 16) | 4u});
  }
}

TEST_CASE("icon group 32512 holds 16, 24, 32, 48, 64 and 256 pixels at 32 bits") {
  // Mapped as data only, so none of its code runs. That is enough for FindResourceW and
  // LoadResource.
  HMODULE module = LoadLibraryExW(resource_program().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  CHECK(module != nullptr);
  if (!module) return;
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
  CHECK(found != nullptr);
  if (found) {
    const auto* dir = static_cast<const IconDir*>(LockResource(LoadResource(module, found)));
    const auto* entries = reinterpret_cast<const IconDirEntry*>(dir + 1);
    std::vector<int> sizes;
    for (WORD i = 0; i < dir->count; ++i) {
      // A width byte of 0 means 256 pixels in the icon format.
      sizes.push_back(entries[i].width == 0 ? 256 : entries[i].width);
      CHECK_EQ(int{entries[i].bit_count}, 32);
      CHECK(FindResourceW(module, MAKEINTRESOURCEW(entries[i].id), RT_ICON) != nullptr);
    }
    std::sort(sizes.begin(), sizes.end());
    CHECK(sizes == (std::vector<int>{16, 24, 32, 48, 64, 256}));
  }
  FreeLibrary(module);
}

TEST_CASE("application manifest asks for the common controls 6.0.0.0") {
  HMODULE module = LoadLibraryExW(resource_program().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  CHECK(module != nullptr);
  if (!module) return;
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
  CHECK(found != nullptr);
  if (found) {
    const auto* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
    // The manifest is not null-terminated, so its length comes from SizeofResource.
    const std::string manifest(data, SizeofResource(module, found));
    CHECK(manifest.find("name=\"Microsoft.Windows.Common-Controls\"") != std::string::npos);
    CHECK(manifest.find("version=\"6.0.0.0\"") != std::string::npos);
  }
  FreeLibrary(module);
}
