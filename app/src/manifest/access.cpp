/*
 * Answers whether a page call may run: resolve looks the command up in the denied table, then in
 * the allowed table, keeping only grants whose origin and window or webview label fit the caller.
 * Any fitting denial wins outright, and with no fitting grant the answer is empty.
 */
#include "manifest/access.h"

#include <algorithm>
#include <utility>

namespace tessarine::manifest {
namespace {

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const GlobPattern& p) { return p.matches(label); });
}

// A local grant fits only local callers; a remote grant fits a remote caller whose URL matches its
// compiled pattern, and never when that pattern is unset.
bool origin_fits(const Origin& granted, const CallOrigin& caller) {
  if (granted.local) return caller.local;
  return !caller.local && granted.remote_matcher && granted.remote_matcher->matches(caller.url);
}

// The grants of one table entry that fit the caller; none when the entry is missing.
std::vector<CommandGrant> fitting(const GrantTable& table, std::string_view command,
                                  std::string_view window_label, std::string_view webview_label,
                                  const CallOrigin& origin) {
  std::vector<CommandGrant> out;
  auto it = table.find(std::string(command));
  if (it == table.end()) return out;
  for (const CommandGrant& grant : it->second) {
    if (!origin_fits(grant.origin, origin)) continue;
    // Either label list matching is enough; a grant with both lists empty never fits.
    if (any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label)) {
      out.push_back(grant);
    }
  }
  return out;
}

}  // namespace

RuntimeAuthority::RuntimeAuthority(PermissionCatalog catalog, ResolvedAccess access)
    : catalog_(std::move(catalog)), access_(std::move(access)) {}

std::optional<std::vector<CommandGrant>> RuntimeAuthority::resolve(std::string_view command,
                                                                   std::string_view window_label,
                                                                   std::string_view webview_label,
                                                                   const CallOrigin& origin) const {
  // A fitting denial outweighs every grant.
  if (!fitting(access_.denied_commands, command, window_label, webview_label, origin).empty()) {
    return std::nullopt;
  }
  auto grants = fitting(access_.allowed_commands, command, window_label, webview_label, origin);
  // An empty list becomes nullopt, so callers see a single form for not allowed.
  if (grants.empty()) return std::nullopt;
  return grants;
}

bool RuntimeAuthority::app_command_needs_grant(const CallOrigin& origin) const {
  // Remote pages always need a grant; local ones only when check_app_commands is set.
  return access_.check_app_commands || !origin.local;
}

RuntimeAuthority runtime_authority_new(PermissionCatalog catalog, ResolvedAccess access) {
  return RuntimeAuthority(std::move(catalog), std::move(access));
}

}  // namespace tessarine::manifest
