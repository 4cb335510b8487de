#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

namespace tessarine::platform {

SystemError SystemError::last() {
  return of(errno);
}

std::string SystemError::display() const {
  std::string text;
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    char buf[256];
    // The GNU form answers a pointer that may or may not be `buf`.
    text = ::strerror_r(code.value(), buf, sizeof buf);
  } else {
    text = code.message();
  }
  return text + " (os error " + std::to_string(code.value()) + ")";
}

}  // namespace tessarine::platform
