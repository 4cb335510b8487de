// The update manifest, read as the updater reads an endpoint's answer, then its platform entries.
#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "shell/updater/release_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessarine::shell;
  auto doc = nlohmann::json::parse(data, data + size, nullptr, false);
  if (doc.is_discarded()) return 0;
  auto release = parse_remote_release(std::move(doc));
  if (!release) {
    FUZZ_CHECK(release.error().display().starts_with("invalid update manifest: "));
    return 0;
  }
  // The version prints as a text that reads back as the same version.
  auto again = tessarine::manifest::parse_semver(release->version.to_string());
  FUZZ_CHECK(again.ok() && *again == release->version);
  std::vector<std::string> keys = {"linux-x86_64-elf", "linux-x86_64"};
  for (const auto& [key, value] : release->platforms) keys.push_back(key);
  for (const auto& key : keys) {
    auto platform = release_platform(*release, key);
    if (!platform) {
      FUZZ_CHECK(platform.error().display().starts_with("invalid update manifest: "));
      continue;
    }
    FUZZ_CHECK(platform->has_value() == (release->platforms.count(key) == 1));
  }
  return 0;
}
