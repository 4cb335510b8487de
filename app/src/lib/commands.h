#pragma once
// The bodies of the nine commands. The dispatcher (dispatch.cpp) reads arguments and answers.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tessarine::shell {
class AppHandle;
class InvokeResolver;
}

namespace tessarine::core {

// Game folder (detect_wow.cpp, validate_path.cpp, pick_folder.cpp, wow_running.cpp)
std::optional<std::string> detect_wow();
bool validate_path(const std::string& path);
bool wow_running();
std::optional<std::string> pick_folder_dialog(const std::optional<std::string>& current);

// Talent data (sync.cpp)
struct SyncResult {
  uint64_t accounts = 1;
  uint64_t bytes = 0;
  std::vector<std::string> paths;
};
std::string write_sync_result_json(const SyncResult& r);
Result<SyncResult> sync_talent_data(const std::string& wow_path, const std::string& source);

// Talent service client (talent_client.cpp)
Result<std::string> fetch_talent_status(const std::string& base);
Result<std::string> request_spec_refresh(const std::string& base, const std::string& spec);

// Updates (update_commands.cpp). Run as tasks on the runtime; each answers through `resolver`.
void check_update(std::shared_ptr<shell::AppHandle> app, shell::InvokeResolver resolver);
void install_update(std::shared_ptr<shell::AppHandle> app, shell::InvokeResolver resolver);

}  // namespace tessarine::core
