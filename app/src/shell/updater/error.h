#pragma once
// Every failure of the self-updater, read only through its display text.
#include <string>
#include <utility>

namespace tessarine::shell {

class UpdaterError {
 public:
  explicit UpdaterError(std::string text) : text_(std::move(text)) {}
  // The display text, which the update commands answer.
  const std::string& display() const { return text_; }

 private:
  std::string text_;
};

}  // namespace tessarine::shell
