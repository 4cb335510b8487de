// sync: fetches the talent data, checks it, stamps the version and replaces the addon's Data.lua.
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "lib/commands.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/whole_file.h"

namespace tessarine::core {

// The same work with another time limit on the client; tests use it to avoid a minute's wait.
Result<SyncResult> sync_talent_data(const std::string& wow_path, const std::string& source,
                                    std::chrono::milliseconds limit);

namespace {

using platform::Path;

constexpr std::string_view kMarker = "OrvaneKeltorTalentsDB";
constexpr size_t kMarkerWindow = 512;
constexpr std::string_view kVersionLine =
    "\nOrvaneKeltorTalentsDB.tessarineVersion = \"" TESSARINE_VERSION "\"\n";
constexpr auto kSourceLimit = std::chrono::seconds(60);

constexpr char kNoWtf[] = "WoW path invalid (no WTF folder).";
constexpr char kNoAddon[] =
    "Orvane Keltor Talents addon not found in Interface/AddOns. Install the addon first.";
constexpr char kNotTalentData[] =
    "That didn't look like Orvane Keltor talent data (the server may be updating). Nothing was "
    "written \xE2\x80\x94 try again in a minute.";

bool holds_marker(std::span<const uint8_t> head) {
  std::string_view text(reinterpret_cast<const char*>(head.data()),
                        std::min(head.size(), kMarkerWindow));
  return text.find(kMarker) != std::string_view::npos;
}

std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// How Data.lua is written: a temporary file beside it, or in the user's cache folder where the
// addon folder takes no file.
platform::WholeFileOptions data_file_options(std::optional<uint64_t> size_hint = {}) {
  return {.tag = "tmp",
          .as_in_place_write = true,
          .spare_folder = platform::user_cache_folder(),
          .size_hint = size_hint};
}

// The data on its way into Data.lua. The first 512 bytes wait for the marker test; after it the
// data goes into the replacement file as it comes, and a failed write stops the data at once.
// The failures are kept in the order in which the steps report them: the fetch's first, then
// the marker's, then the file's.
class DataSink {
 public:
  // `refuse_at_once`: data without the marker is not read further.
  DataSink(Path file, std::optional<uint64_t> size, bool refuse_at_once)
      : file_(std::move(file)), refuse_at_once_(refuse_at_once) {
    if (size) size_hint_ = *size + kVersionLine.size();
  }

  // Whether more data is wanted.
  bool take(std::span<const uint8_t> chunk) {
    length_ += chunk.size();
    if (!marker_tested_) {
      size_t want = std::min(kMarkerWindow - head_.size(), chunk.size());
      head_.insert(head_.end(), chunk.begin(), chunk.begin() + static_cast<long>(want));
      chunk = chunk.subspan(want);
      if (head_.size() < kMarkerWindow) return true;
      test_marker();
    }
    store(chunk);
    return !failure_ && (marked_ || !refuse_at_once_);
  }

  // The data is all in; answers the first failure, or commits the file.
  Result<uint64_t> finish() {
    if (!marker_tested_) test_marker();
    if (!marked_) return err(kNotTalentData);
    store(as_bytes(kVersionLine));
    if (!failure_ && out_) {
      auto committed = out_->commit();
      if (!committed) failure_ = std::move(committed).error();
    }
    if (failure_) return err(failure_->display());
    return length_ + kVersionLine.size();
  }

 private:
  void test_marker() {
    marker_tested_ = true;
    marked_ = holds_marker(head_);
    if (!marked_) return;
    auto created = platform::WholeFile::create(file_, data_file_options(size_hint_));
    if (!created) {
      failure_ = std::move(created).error();
      return;
    }
    out_.emplace(std::move(*created));
    store(head_);
  }

  // Once a step has failed the rest of the data is only counted.
  void store(std::span<const uint8_t> bytes) {
    if (!marked_ || failure_ || !out_ || bytes.empty()) return;
    auto written = out_->write(bytes);
    if (!written) failure_ = std::move(written).error();
  }

  Path file_;
  bool refuse_at_once_;
  std::optional<uint64_t> size_hint_;
  std::vector<uint8_t> head_;
  uint64_t length_ = 0;
  bool marker_tested_ = false;
  bool marked_ = false;
  std::optional<platform::WholeFile> out_;
  std::optional<platform::SystemError> failure_;
};

Result<uint64_t> sync_from_http(const std::string& source, std::chrono::milliseconds limit,
                                const Path& file) {
  std::optional<DataSink> sink;
  auto got = platform::http_get({.timeout = limit}, {.url = source},
                                [&](std::span<const uint8_t> chunk) { return sink->take(chunk); },
                                {.on_head = [&](const platform::HttpResponse& head) {
                                  sink.emplace(file, head.content_length(), false);
                                }});
  if (!got) {
    if (sink) sink.reset();  // drops a part-written file first
    return err(got.error().display());
  }
  return sink->finish();
}

// Read as a download is: piece by piece into the file.
Result<uint64_t> sync_from_file(const std::string& source, const Path& file) {
  std::optional<DataSink> sink;
  auto read = platform::fs_read_chunks(
      platform::os_string_from_str(source),
      [&](std::optional<uint64_t> size) { sink.emplace(file, size, true); },
      [&](std::span<const uint8_t> chunk) { return sink->take(chunk); });
  if (!read) {
    sink.reset();
    return err("read " + source + ": " + read.error().display());
  }
  return sink->finish();
}

}  // namespace

std::string write_sync_result_json(const SyncResult& r) {
  nlohmann::ordered_json j;
  j["accounts"] = r.accounts;
  j["bytes"] = r.bytes;
  j["paths"] = r.paths;
  return j.dump();
}

Result<SyncResult> sync_talent_data(const std::string& wow_path, const std::string& source,
                                    std::chrono::milliseconds limit) {
  Path wow = platform::os_string_from_str(wow_path);
  // The same test as validate_path's: WTF as the game sees it.
  if (!platform::fs_metadata(platform::windows_path_join(wow, "WTF"))) return err(kNoWtf);
  // The addon folder and its data file as the game sees them too, at the disk's spelling.
  using platform::windows_path_join;
  Path addon = windows_path_join(windows_path_join(windows_path_join(wow, "Interface"), "AddOns"),
                                 "OrvaneKeltorTalents");
  if (!platform::fs_metadata(addon)) return err(kNoAddon);

  Path file = windows_path_join(addon, "Data.lua");
  // What a sync that ended abnormally (killed, or the program closed in the middle) left.
  platform::remove_stale_whole_file_temporaries(file, data_file_options());
  const bool remote = source.starts_with("http://") || source.starts_with("https://");
  auto written = remote ? sync_from_http(source, limit, file) : sync_from_file(source, file);
  if (!written) return err(std::move(written.error()));

  SyncResult result;
  result.accounts = 1;
  result.bytes = *written;
  result.paths.push_back(platform::path_display_fmt(file));
  return result;
}

Result<SyncResult> sync_talent_data(const std::string& wow_path, const std::string& source) {
  return sync_talent_data(wow_path, source, kSourceLimit);
}

}  // namespace tessarine::core
