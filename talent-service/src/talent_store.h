#pragma once
// What the service publishes and the one rebuild that may run at a time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talent_service {

struct StatusSnapshot {
  int64_t generated_at = 0;  // milliseconds since 1970 of the current publication
  bool building = false;
  std::string spec;                  // the specialisation of the last rebuild asked for
  std::optional<std::string> error;  // why the last rebuild failed
};

struct RefreshAnswer {
  int status;        // 202 when the rebuild has started
  std::string body;  // short text the page can show
};

class TalentStore {
 public:
  TalentStore(std::filesystem::path source, std::chrono::milliseconds rebuild_delay);
  ~TalentStore();
  TalentStore(const TalentStore&) = delete;
  TalentStore& operator=(const TalentStore&) = delete;

  // Builds every specialisation from the source; false with `error` set when one fails.
  bool build_all(std::string& error);

  // The published document; a reader keeps its copy alive however long it sends it.
  std::shared_ptr<const std::string> latest() const;
  StatusSnapshot status() const;
  RefreshAnswer refresh(const std::string& spec);

 private:
  void rebuild(size_t index, std::string spec, std::string text);

  const std::filesystem::path source_;
  const std::chrono::milliseconds rebuild_delay_;

  mutable std::mutex m_;
  std::vector<std::string> sections_;  // one per specialisation, in the page's order
  std::shared_ptr<const std::string> published_;
  StatusSnapshot status_;
  std::optional<std::string> reading_;  // a refresh is reading this specialisation's source
  std::thread worker_;
  bool stopping_ = false;
};

}  // namespace talent_service
