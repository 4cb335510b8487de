#pragma once
// Text between the program's UTF-8 and the Win32 API's UTF-16.
#include <string>
#include <string_view>

namespace tessarine::platform::win {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring wide_from_utf8(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf8_from_wide(std::wstring_view text);
// The message the system has for an error code, without its line break.
std::string system_message(unsigned long code);

}  // namespace tessarine::platform::win
