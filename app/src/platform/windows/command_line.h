#pragma once
// A Windows command line from separate arguments, quoted so that the usual C runtime parser
// (CommandLineToArgvW) gives back exactly those arguments.
#include <string>
#include <vector>

namespace tessarine::platform::win {

std::wstring quote_argument(const std::wstring& arg);
// The program's path first, then each argument (UTF-8) quoted where needed.
std::wstring command_line(const std::wstring& program, const std::vector<std::string>& args);

}  // namespace tessarine::platform::win
