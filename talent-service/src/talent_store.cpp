#include "talent_store.h"

#include "lua_writer.h"
#include "rankings.h"
#include "specs.h"

namespace talent_service {
namespace {

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

size_t spec_index(std::string_view spec) {
  for (size_t i = 0; i < kSpecs.size(); ++i)
    if (kSpecs[i] == spec) return i;
  return kSpecs.size();
}

}  // namespace

TalentStore::TalentStore(std::filesystem::path source, std::chrono::milliseconds rebuild_delay)
    : source_(std::move(source)), rebuild_delay_(rebuild_delay), sections_(kSpecs.size()) {}

TalentStore::~TalentStore() {
  {
    std::lock_guard lock(m_);
    stopping_ = true;
  }
  if (worker_.joinable()) worker_.join();
}

bool TalentStore::build_all(std::string& error) {
  std::vector<std::string> sections;
  for (auto spec : kSpecs) {
    std::string text, why;
    SpecRankings r;
    if (!read_source(source_, spec, text, why) || !parse_rankings(spec, text, r, why)) {
      error = std::string(spec) + ": " + why;
      return false;
    }
    sections.push_back(lua_spec_section(r));
  }
  std::lock_guard lock(m_);
  sections_ = std::move(sections);
  status_.generated_at = std::max(now_ms(), status_.generated_at + 1);
  published_ = std::make_shared<const std::string>(lua_document(status_.generated_at, sections_));
  return true;
}

std::shared_ptr<const std::string> TalentStore::latest() const {
  std::lock_guard lock(m_);
  return published_;
}

StatusSnapshot TalentStore::status() const {
  std::lock_guard lock(m_);
  return status_;
}

RefreshAnswer TalentStore::refresh(const std::string& spec) {
  size_t index = spec_index(spec);
  if (index == kSpecs.size()) return {404, "Unknown specialisation: \"" + spec + "\""};
  {
    std::lock_guard lock(m_);
    if (status_.building || reading_)
      return {409, "A rebuild is already running (" + (reading_ ? *reading_ : status_.spec) +
                       "). Try again shortly."};
    reading_ = spec;
  }
  // The source is read without the lock: a file that blocks (a pipe, a hung mount) holds up only
  // this refresh, never the readers of the publication and the status.
  std::string text, why;
  bool read = read_source(source_, spec, text, why);
  std::lock_guard lock(m_);
  reading_.reset();
  if (!read) return {503, "Cannot read the statistics for " + spec + ": " + why};
  // The previous rebuild has finished (building is false); its thread only needs joining.
  if (worker_.joinable()) worker_.join();
  // The thread first: if it cannot start, the status stays as it was and a later refresh may run.
  // The new thread waits for the lock before it reads the status set here.
  worker_ = std::thread(&TalentStore::rebuild, this, index, spec, std::move(text));
  status_.building = true;
  status_.spec = spec;
  status_.error.reset();
  return {202, "Rebuild of " + spec + " started."};
}

void TalentStore::rebuild(size_t index, std::string spec, std::string text) {
  // Stands in for the time a crawl of the rankings takes.
  auto until = std::chrono::steady_clock::now() + rebuild_delay_;
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(m_);
      if (stopping_) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  SpecRankings r;
  std::string why;
  if (!parse_rankings(spec, text, r, why)) {
    std::lock_guard lock(m_);
    status_.error = "Rebuild of " + spec + " failed: " + why;
    status_.building = false;
    return;
  }
  std::string section = lua_spec_section(r);
  int64_t generated_at;
  {
    std::lock_guard lock(m_);
    sections_[index] = std::move(section);
    generated_at = std::max(now_ms(), status_.generated_at + 1);
  }
  // Only this rebuild changes the sections while it runs, so the document is built unlocked;
  // readers keep the old one until the swap.
  auto document = std::make_shared<const std::string>(lua_document(generated_at, sections_));
  std::lock_guard lock(m_);
  published_ = std::move(document);
  status_.generated_at = generated_at;
  status_.building = false;
}

}  // namespace talent_service
