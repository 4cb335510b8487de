/*
 * Parses an update manifest's JSON into a RemoteRelease and later reads single platform entries
 * from it. parse_remote_release checks version, notes, pub_date and the platforms object.
 * release_platform checks url and signature only for the key that was asked for, so a broken entry
 * for another platform never fails the parse. Every error carries the "invalid update manifest:"
 * prefix from json_error.
 */
#include "shell/updater/release_manifest.h"

namespace tessarine::shell {
namespace {

UpdaterError json_error(const std::string& what) {
  return UpdaterError("invalid update manifest: " + what);
}

Result<std::optional<std::string>, UpdaterError> optional_text(const nlohmann::json& object,
                                                               const char* key) {
  auto it = object.find(key);
  // An absent key and an explicit null both count as no value, so "notes": null reads the same as
  // leaving notes out.
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string())
    return Err(json_error(std::string("invalid type for `") + key + "`, expected a string"));
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string, UpdaterError> required_text(const nlohmann::json& object, const char* key) {
  auto v = optional_text(object, key);
  if (!v) return Err(std::move(v).error());
  // A required field that is null is reported as missing, not as the wrong type.
  if (!v->has_value()) return Err(json_error(std::string("missing field `") + key + "`"));
  return std::move(**v);
}

}  // namespace

Result<RemoteRelease, UpdaterError> parse_remote_release(nlohmann::json doc) {
  if (!doc.is_object()) return Err(json_error("expected an object"));
  RemoteRelease out;
  auto version = required_text(doc, "version");
  if (!version) return Err(std::move(version).error());
  std::string_view text = *version;
  // Only one lowercase 'v' is dropped: "v1.2.0" becomes "1.2.0", while "V1.2.0" reaches
  // parse_semver unchanged and fails there.
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  auto parsed = manifest::parse_semver(text);
  if (!parsed) return Err(json_error("`version` " + parsed.error()));
  out.version = std::move(*parsed);

  auto notes = optional_text(doc, "notes");
  if (!notes) return Err(std::move(notes).error());
  out.notes = std::move(*notes);
  auto pub_date = optional_text(doc, "pub_date");
  if (!pub_date) return Err(std::move(pub_date).error());
  out.pub_date = std::move(*pub_date);

  auto platforms = doc.find("platforms");
  if (platforms == doc.end()) return Err(json_error("missing field `platforms`"));
  if (!platforms->is_object())
    return Err(json_error("invalid type for `platforms`, expected an object"));
  // Each value is moved out of doc, which this function owns because it was taken by value.
  for (auto& [key, value] : platforms->items()) out.platforms.emplace(key, std::move(value));
  return out;
}

Result<std::optional<ReleasePlatform>, UpdaterError> release_platform(const RemoteRelease& release,
                                                                      const std::string& key) {
  auto it = release.platforms.find(key);
  // A missing platform is not an error here; the caller decides what having no entry means.
  if (it == release.platforms.end()) return std::optional<ReleasePlatform>();
  if (!it->second.is_object())
    return Err(json_error("invalid type for platform `" + key + "`, expected an object"));
  auto url = required_text(it->second, "url");
  if (!url) return Err(std::move(url).error());
  auto signature = required_text(it->second, "signature");
  if (!signature) return Err(std::move(signature).error());
  return std::optional<ReleasePlatform>(ReleasePlatform{std::move(*url), std::move(*signature)});
}

}  // namespace tessarine::shell
