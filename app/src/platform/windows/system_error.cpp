/*
 * Maps Windows error codes into SystemError: the thread's last error, and display text that joins
 * the system's message with the number.
 */
#include "platform/system_error.h"

#include <windows.h>

#include "platform/windows/wide.h"

namespace tessarine::platform {

SystemError SystemError::last() {
  return of(static_cast<int>(GetLastError()));
}

std::string SystemError::display() const {
  return win::system_message(static_cast<unsigned long>(code.value())) + " (os error " +
         std::to_string(code.value()) + ")";
}

}  // namespace tessarine::platform
