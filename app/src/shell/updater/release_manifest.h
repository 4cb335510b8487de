#pragma once
// The update manifest that an endpoint serves:
//   {"version": "1.2.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of .minisig>"}}}
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "manifest/semver.h"
#include "shell/updater/error.h"

namespace tessarine::shell {

struct ReleasePlatform {
  std::string url;
  std::string signature;
};

struct RemoteRelease {
  manifest::SemanticVersion version;  // a leading "v" in the text is dropped
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, nlohmann::json> platforms;  // read per key on use
};

// The JSON reader's errors name the field that is missing or of the wrong type.
// Takes the document: the platform entries are moved out of it, never copied (a copy recurses
// as deep as the text nests).
Result<RemoteRelease, UpdaterError> parse_remote_release(nlohmann::json doc);
// The entry under `key`: none when absent, an error when it lacks `url` or `signature`.
Result<std::optional<ReleasePlatform>, UpdaterError> release_platform(const RemoteRelease& release,
                                                                      const std::string& key);

}  // namespace tessarine::shell
