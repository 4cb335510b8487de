#pragma once
// The self-updater as the shell registers it: its options, all at their defaults here.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessarine::shell {

class UpdaterPlugin {
 public:
  UpdaterPlugin() = default;
  // Options a program could set when registering; this one keeps every default.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> target;
};

}  // namespace tessarine::shell
