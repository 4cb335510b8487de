#pragma once
// Who may call the shell's built-in commands: the permission catalogue, the resolved grants and
// the authority that answers for each page call. Plain data and logic, no GTK.
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tessarine::manifest {

// A compiled wildcard pattern for window and webview labels (*, ?, [...], **, escapes).
// `*` and `?` stay within one '/'-separated part; `**` crosses parts, and `**/` may match no
// part at all. `[...]` takes ranges and `!` or `^` negation. A backslash takes the next character
// as it is. The error of a pattern that does not compile names the position and the fault.
class GlobPattern {
 public:
  static Result<GlobPattern> compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  struct Token;
  std::shared_ptr<const std::vector<Token>> tokens_;
};

// ---- Permission catalogue -------------------------------------------------------------------
struct PermissionCommands {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};
struct PermissionScope {
  std::optional<std::vector<nlohmann::json>> allow;
  std::optional<std::vector<nlohmann::json>> deny;
};
struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  PermissionCommands commands;
  PermissionScope scope;
  std::optional<std::vector<uint8_t>> platforms;
  uint64_t trailing_number = 0;  // zero stands for absent
};
struct DefaultPermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // stored order
};
struct PluginPermissions {
  std::optional<DefaultPermissionSet> default_set;
  std::map<std::string, Permission> permissions;  // byte order
  std::map<std::string, DefaultPermissionSet> permission_sets;
  std::optional<nlohmann::json> scope_schema;
};
using PermissionCatalog = std::map<std::string, PluginPermissions>;  // byte order

// ---- Grants ---------------------------------------------------------------------------------
struct Origin {
  bool local = true;
  std::string remote_pattern;  // for a remote origin: the URL pattern's text
  // The compiled URL pattern, shared between copies of the grant; unset for local.
  std::shared_ptr<const GlobPattern> remote_matcher;
};
struct CommandGrant {
  Origin origin;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  std::optional<uint64_t> scope_id;
};
using GrantTable = std::map<std::string, std::vector<CommandGrant>>;  // "plugin:{group}|{cmd}"

struct ResolvedAccess {
  GrantTable allowed_commands;
  GrantTable denied_commands;
  std::map<uint64_t, nlohmann::json> command_scopes;
  std::map<std::string, nlohmann::json> global_scopes;
  bool check_app_commands = false;
};

// Where the calling page came from.
struct CallOrigin {
  bool local = false;  // served from the application's own scheme
  std::string url;     // the page's address
};

class RuntimeAuthority {
 public:
  RuntimeAuthority(PermissionCatalog catalog, ResolvedAccess access);

  // The grants that fit the call, or none when the call is not allowed.
  std::optional<std::vector<CommandGrant>> resolve(std::string_view command,
                                                   std::string_view window_label,
                                                   std::string_view webview_label,
                                                   const CallOrigin& origin) const;
  // Whether a call of an application command (no "plugin:" prefix) must pass resolve().
  bool app_command_needs_grant(const CallOrigin& origin) const;

  const PermissionCatalog& catalog() const { return catalog_; }
  const ResolvedAccess& access() const { return access_; }

 private:
  PermissionCatalog catalog_;
  ResolvedAccess access_;
};

RuntimeAuthority runtime_authority_new(PermissionCatalog catalog, ResolvedAccess access);

// The debug form of a pattern error, as a failed unwrap reports it: PatternError("...").
std::string pattern_error_debug(std::string_view error);

}  // namespace tessarine::manifest
