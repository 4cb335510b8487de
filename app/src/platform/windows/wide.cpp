/*
 * Converts between the program's UTF-8 and Win32's UTF-16, replacing invalid input through the
 * shared lossy helpers, and fetches the system's message for an error code.
 */
#include "platform/windows/wide.h"

#include <windows.h>

#include "common/utf8.h"

namespace tessarine::platform::win {

std::wstring wide_from_utf8(std::string_view text) {
  if (text.empty()) return {};
  // The lossy pass first, so that the system conversion never meets a bad sequence.
  const std::string clean = string_from_utf8_lossy(text);
  // The first call passes no buffer and gives the number of UTF-16 units needed; the second call
  // fills exactly that many.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, clean.data(), static_cast<int>(clean.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, clean.data(), static_cast<int>(clean.size()), out.data(), n);
  return out;
}

std::string utf8_from_wide(std::wstring_view text) {
  // wchar_t is 16 bits on Windows, so the text is read in place as UTF-16.
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return string_from_utf16_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::string system_message(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  // Trailing line breaks and spaces are dropped; an unknown code leaves nothing, which gives the
  // fixed text below.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return "Unknown error";
  return utf8_from_wide(text);
}

}  // namespace tessarine::platform::win
