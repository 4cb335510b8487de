#pragma once
// Every failure of the self-updater, read only through its display text.
#include <string>
#include <utility>

namespace tessarine::shell {

struct UpdaterError {
  std::string message;
  explicit UpdaterError(std::string text) : message(std::move(text)) {}
  const std::string& display() const { return message; }
};

inline std::string updater_error_display_fmt(const UpdaterError& e) {
  return e.message;
}

}  // namespace tessarine::shell
