/*
 * Asks the configured endpoints for a release document, picks the first platform entry that
 * matches this build, downloads that package under a size cap, checks its minisign signature and
 * installs it by replacing the executable. An Updater, made by updater_builder_new and then
 * updater_build, carries the settings, plugin options and executable path that every later step
 * reads. Whether the endpoint that answered used https decides, through
 * UpdateDescription::https_only, that the download must use https too. Each check and each
 * download-and-install first clears update files left beside the executable by writes that never
 * ended.
 */
#include "shell/updater/updater.h"

#include <filesystem>

#include "common/ascii.h"
#include "manifest/semver.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "platform/start_command.h"
#include "platform/update_target.h"
#include "shell/restart.h"
#include "shell/updater/minisign.h"
#include "shell/updater/package_kind.h"
#include "shell/updater/release_manifest.h"
#include "shell/updater/replace_executable.h"
#include "shell/updater/update_files.h"

namespace tessarine::shell {
namespace {

#if defined(__x86_64__) || defined(_M_X64)
// The architecture part of every platform key, chosen at compile time from the target macros, with
// "unknown" for any other target.
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr const char* kArch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr const char* kArch = "i686";
#elif defined(__arm__)
constexpr const char* kArch = "armv7";
#else
constexpr const char* kArch = "unknown";
#endif

// Every updater request names the updater and its version (the shell's).
constexpr const char* kUserAgent = "tessarine-updater/" TESSARINE_SHELL_VERSION;
// A download that moves no byte for this long has stalled.
constexpr std::chrono::seconds kDownloadStallLimit{60};

constexpr char kInsecureDownload[] =
    "The update's download address must use a secure protocol like `https`.";
constexpr char kInsecureRedirect[] =
    "The update server redirected to an address that does not use `https`.";
constexpr char kMalformedLength[] =
    "The update server's answer is malformed: its Content-Length is not a number.";

// Shifting by 20 turns bytes into whole MiB, rounding down: a limit of 536870912 bytes reads as
// 512, and one of 1572864 bytes (1.5 MiB) reads as 1.
UpdaterError package_too_large(uint64_t limit) {
  return UpdaterError("The update is larger than the " + std::to_string(limit >> 20) +
                      " MiB that an update may be.");
}

bool is_https(std::string_view url) {
  return url.size() >= 8 && ascii_iequal(url.substr(0, 8), "https://");
}

// Only a redirect refused for its protocol gets the updater's own wording; every other transport
// error keeps the client's display text.
UpdaterError http_error(const platform::HttpError& e) {
  if (e.kind == platform::HttpError::Kind::Redirect && e.protocol_refused)
    return UpdaterError(kInsecureRedirect);
  return UpdaterError(e.display());
}

// Header names are compared without regard to ASCII case, as HTTP names are, so a configured
// "accept" header also keeps the default Accept out.
bool has_header(const std::vector<std::pair<std::string, std::string>>& headers,
                std::string_view name) {
  for (const auto& [key, value] : headers)
    if (ascii_iequal(key, name)) return true;
  return false;
}

// The configured headers plus `accept` when they carry no Accept of their own. What starts on
// https stays on https, through every redirect.
platform::HttpClientOptions client_options(const Updater& updater, const char* accept,
                                           bool https_only) {
  platform::HttpClientOptions options;
  options.headers = updater.plugin.headers;
  if (!has_header(options.headers, "Accept")) options.headers.emplace_back("Accept", accept);
  options.user_agent = kUserAgent;
  options.https_only = https_only;
  options.ca_file = updater.plugin.ca_file;
  return options;
}

// Formats the tried keys for the error message: {"a", "b"} becomes ["a", "b"], and an empty list
// becomes [].
std::string keys_text(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + keys[i] + "\"";
  }
  return out + "]";
}

// One endpoint's release: an error when it does not answer with a usable document. A JSON
// document of the wrong shape, or a redirect off https, is marked so that its error can be
// reported.
struct FetchFailure {
  UpdaterError error;
  bool reportable = false;
};

Result<RemoteRelease, FetchFailure> fetch_release(const Updater& updater,
                                                  const std::string& endpoint) {
  // https_only follows the endpoint itself, so an https endpoint cannot be redirected to plain
  // http, while a plain-http endpoint gets no such rule.
  auto body = platform::http_get_bytes(
      client_options(updater, "application/json", is_https(endpoint)), {.url = endpoint});
  if (!body) {
    const auto& failure = body.error();
    // A failure that carries no HttpError is never reportable; one that does is reportable only
    // when a protocol was refused.
    if (!failure.error) return Err(FetchFailure{UpdaterError(failure.display())});
    return Err(FetchFailure{http_error(*failure.error), failure.error->protocol_refused});
  }
  // Parsed with exceptions off: text that is not JSON gives a discarded value, which counts as an
  // ordinary, unreported failure.
  auto doc = nlohmann::json::parse(body->begin(), body->end(), nullptr, false);
  if (doc.is_discarded()) return Err(FetchFailure{UpdaterError("the answer is not JSON")});
  auto release = parse_remote_release(std::move(doc));
  // A JSON document of the wrong shape is reportable, so the check can name its fault instead of
  // giving the generic message.
  if (!release) return Err(FetchFailure{std::move(release).error(), true});
  return std::move(*release);
}

}  // namespace

Result<UpdaterBuilder, UpdaterError> updater_builder_new(const nlohmann::json& settings,
                                                         std::string current_version,
                                                         const UpdaterPlugin* plugin) {
  auto read = read_updater_settings(settings);
  if (!read) return Err(std::move(read).error());
  return UpdaterBuilder{std::move(*read), std::move(current_version),
                        plugin != nullptr ? *plugin : UpdaterPlugin()};
}

Result<Updater, UpdaterError> updater_build(UpdaterBuilder builder) {
  // Refused here so that updater_check_poll always has at least one endpoint to ask.
  if (builder.settings.endpoints.empty())
    return Err(UpdaterError("Updater does not have any endpoints set."));
  std::filesystem::path executable;
  if (builder.plugin.executable_path) {
    executable = *builder.plugin.executable_path;
  } else {
    // Not /proc/self/exe now: once the file has been replaced, that names the old one.
    executable = start_executable();
    // An empty path means the start command named no executable; the running process's own path is
    // then used, and failing to read it ends the build.
    if (executable.empty()) {
      auto now = platform::current_executable();
      if (!now) return Err(UpdaterError(now.error().display()));
      executable = std::move(*now);
    }
  }
  std::filesystem::path extract_path = executable.parent_path();
  // A bare name like "app" has an empty parent, and a path ending in a separator has an empty
  // filename; either leaves no folder to write a package beside.
  if (extract_path.empty() || executable.filename().empty())
    return Err(UpdaterError("Failed to determine updater package extract path."));
  return Updater{std::move(builder.settings), std::move(builder.current_version),
                 std::move(builder.plugin), std::move(executable), std::move(extract_path)};
}

std::vector<std::string> updater_platform_keys(const Updater& updater) {
  // A configured target replaces the whole list with that one key.
  if (updater.plugin.target) return {*updater.plugin.target};
  const std::string base = std::string(platform::update_os_name()) + "-" + kArch;
  std::vector<std::string> keys;
  // For a base "os-x86_64" and package kinds k1 and k2, the keys are "os-x86_64-k1",
  // "os-x86_64-k2" and last the bare "os-x86_64", so kind-specific entries are tried before the
  // plain one.
  for (const auto& kind : platform::update_package_kinds()) keys.push_back(base + "-" + kind);
  keys.push_back(base);
  return keys;
}

Result<std::optional<UpdateDescription>, UpdaterError> updater_check_poll(const Updater& updater) {
  // What a crash or a restart cut short in an earlier write, whatever this check finds.
  remove_stale_update_files(updater.executable);
  auto current = manifest::parse_semver(updater.current_version);
  if (!current) return Err(UpdaterError("invalid running version: " + current.error()));

  std::optional<RemoteRelease> release;
  bool https_only = false;
  std::optional<UpdaterError> reported;
  // Endpoints are asked in order and the first usable release ends the loop; later endpoints are
  // not asked.
  for (const auto& endpoint : updater.settings.endpoints) {
    auto fetched = fetch_release(updater, endpoint);
    if (fetched) {
      release = std::move(*fetched);
      // The https rule comes from the endpoint that answered, not from any endpoint tried before
      // it.
      https_only = is_https(endpoint);
      break;
    }
    // Only the latest reportable failure is kept; when no endpoint gives a release, it is returned
    // in place of the generic message.
    if (fetched.error().reportable) reported = std::move(fetched.error().error);
  }
  if (!release) {
    if (reported) return Err(std::move(*reported));
    return Err(UpdaterError("Could not fetch a valid release JSON from the remote"));
  }

  // An equal or older release is no error: the result is an empty optional.
  if (manifest::semver_compare(release->version, *current) <= 0)
    return std::optional<UpdateDescription>();

  const auto keys = updater_platform_keys(updater);
  for (const auto& key : keys) {
    auto platform = release_platform(*release, key);
    // An entry that is present but unreadable ends the check at once without trying the remaining
    // keys; an absent entry moves on to the next key.
    if (!platform) return Err(std::move(platform).error());
    if (!platform->has_value()) continue;
    // A release read over https is downloaded over https only.
    if (https_only && !is_https((*platform)->url)) return Err(UpdaterError(kInsecureDownload));
    UpdateDescription d;
    d.https_only = https_only;
    d.version = release->version.to_string();
    d.notes = release->notes;
    d.download_url = std::move((*platform)->url);
    d.signature = std::move((*platform)->signature);
    return std::optional<UpdateDescription>(std::move(d));
  }
  return Err(UpdaterError("None of the fallback platforms `" + keys_text(keys) +
                          "` were found in the response `platforms` object"));
}

Result<std::vector<uint8_t>, UpdaterError> updater_download(const Updater& updater,
                                                            const UpdateDescription& update,
                                                            const DownloadChunkFn& on_chunk) {
  // Checked here as well, since this function takes any UpdateDescription, not only one made by
  // updater_check_poll.
  if (update.https_only && !is_https(update.download_url))
    return Err(UpdaterError(kInsecureDownload));
  auto options = client_options(updater, "application/octet-stream", update.https_only);
  // A package may take long; a connection that stops moving must not hold the call for ever.
  options.timeout = std::nullopt;
  options.stall_limit = kDownloadStallLimit;
  auto client = platform::HttpClient::build(std::move(options));
  if (!client) return Err(http_error(client.error()));
  auto response = (*client)->get(platform::HttpRequest{update.download_url, {}, std::nullopt});
  if (!response) return Err(http_error(response.error()));
  // Only statuses from 200 to 299 pass; a 404, for example, fails with the status shown in the
  // message.
  const int status = (*response)->status();
  if (status < 200 || status > 299)
    return Err(UpdaterError("`Download request failed with status: " +
                            platform::http_status_display_fmt(status) + "`"));

  if ((*response)->content_length_malformed()) return Err(UpdaterError(kMalformedLength));
  // A declared length over the limit fails before any body byte is read; without a declared length
  // the limit is enforced chunk by chunk below.
  const std::optional<uint64_t> total = (*response)->content_length();
  const uint64_t limit = updater.plugin.max_package_bytes;
  if (total && *total > limit) return Err(package_too_large(limit));

  std::vector<uint8_t> body;
  // Reserved only from a declared length that already passed the limit check.
  if (total) body.reserve(*total);
  bool too_large = false;
  auto read = (*response)->read_chunks([&](std::span<const uint8_t> chunk) {
    // Written as limit minus the stored size so that no sum can overflow; body.size() never
    // exceeds limit, because a chunk that would pass it stops the read. Example: limit 100 with 90
    // stored, a 20-byte chunk gives 20 > 10 and the read ends.
    if (chunk.size() > limit - body.size()) {
      too_large = true;
      return false;
    }
    // on_chunk sees each accepted chunk before it is stored, and never sees the chunk that broke
    // the limit.
    on_chunk(chunk.size(), total);
    body.insert(body.end(), chunk.begin(), chunk.end());
    return true;
  });
  if (!read) return Err(http_error(read.error()));
  // too_large marks a read that the callback stopped, so it gets the size message rather than a
  // transport one.
  if (too_large) return Err(package_too_large(limit));
  return body;
}

Result<Unit, UpdaterError> updater_verify_signature(const Updater& updater,
                                                    std::span<const uint8_t> package,
                                                    const UpdateDescription& update) {
  return verify_minisign(package, updater.settings.pubkey, update.signature);
}

Result<Unit, UpdaterError> updater_install(const Updater& updater,
                                           std::span<const uint8_t> package) {
  auto info = detect_package_kind(package);
  if (!info) return Err(std::move(info).error());
  // Only an executable package, on a platform where an update replaces the executable, is
  // installed; every other recognised kind falls through to the format error.
  if (info->kind == PackageKind::Executable && platform::update_replaces_executable())
    return replace_executable(updater.executable, package);
  return Err(UpdaterError("invalid updater binary format"));
}

Result<Unit, UpdaterError> updater_download_and_install(const Updater& updater,
                                                        const UpdateDescription& update,
                                                        const DownloadChunkFn& on_chunk) {
  // What a crash or a restart cut short in an earlier write.
  remove_stale_update_files(updater.executable);
  // Each step returns at its first error, so install runs only after the download and the
  // signature check have both succeeded.
  auto package = updater_download(updater, update, on_chunk);
  if (!package) return Err(std::move(package).error());
  auto verified = updater_verify_signature(updater, *package, update);
  if (!verified) return verified;
  return updater_install(updater, *package);
}

}  // namespace tessarine::shell
