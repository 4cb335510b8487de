#pragma once
// Reading a command's arguments from the page's payload. The first argument that cannot be read
// decides the error; its text goes to the page unchanged.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/ipc.h"

namespace tessarine::core {

// A required string argument.
Result<std::string> ipc_arg_string(std::string_view command, std::string_view key,
                                   const shell::Invoke& call);
// An optional string argument: absent or null gives none.
Result<std::optional<std::string>> ipc_arg_option_string(std::string_view command,
                                                         std::string_view key,
                                                         const shell::Invoke& call);
// The application handle the shell supplies with every call; never fails. It takes the command
// name and key like every reader, though it needs neither.
std::shared_ptr<shell::AppHandle> ipc_arg_app_handle(std::string_view command, std::string_view key,
                                                     const shell::Invoke& call);

// "invalid type: integer `5`, expected a string" and its kin, for a value that is not a string.
std::string string_type_mismatch(const nlohmann::json& found);

}  // namespace tessarine::core
