#pragma once
// A call into the system that failed, as the system reported it. Every layer under platform/
// but HTTP fails with this; the user sees it through display() alone.
#include <string>
#include <system_error>

namespace tessarine::platform {

struct SystemError {
  std::error_code code;

  // The system's number for an error: errno, or a Win32 error code.
  static SystemError of(int number) { return {std::error_code(number, std::system_category())}; }
  // The calling thread's last error: errno, or GetLastError().
  static SystemError last();
  // "<system message> (os error <code>)"
  std::string display() const;
};

}  // namespace tessarine::platform
