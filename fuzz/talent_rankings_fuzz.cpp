// The talent service's statistics source: one specialisation's JSON file. What it accepts holds
// every build the file lists, each with a positive rank.
#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "rankings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talent_service;
  const std::string text(fuzz::as_text(data, size));
  SpecRankings out;
  std::string error;
  // The spec name is fixed, so it can be checked on the output; any rejection must carry a
  // message.
  if (!parse_rankings("Mage:Fire", text, out, error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(out.spec == "Mage:Fire");
  // These calls throw on failure, so text that parse_rankings accepts but that is not JSON, or
  // lacks bosses, boss, regions, rank, player or talents, ends the run with an exception.
  const auto doc = nlohmann::json::parse(text);
  const auto& bosses = doc.at("bosses");
  FUZZ_CHECK(out.bosses.size() == bosses.size());
  // Bosses are matched by position, so their order in the output must follow the file.
  for (size_t b = 0; b < bosses.size(); ++b) {
    FUZZ_CHECK(out.bosses[b].boss == bosses[b].at("boss").get<std::string>());
    const auto& regions = bosses[b].at("regions");
    FUZZ_CHECK(out.bosses[b].regions.size() == regions.size());
    // Regions are walked from the output and looked up by name in the file's object; with the size
    // check above, each output region must exist in the file.
    for (const auto& region : out.bosses[b].regions) {
      const auto& builds = regions.at(region.region);
      FUZZ_CHECK(region.builds.size() == builds.size());
      for (size_t i = 0; i < builds.size(); ++i) {
        const RankedBuild& got = region.builds[i];
        // Each rank must be at least 1 and equal the file's value.
        FUZZ_CHECK(got.rank >= 1 && got.rank == builds[i].at("rank").get<long long>());
        FUZZ_CHECK(got.player == builds[i].at("player").get<std::string>());
        FUZZ_CHECK(got.talents == builds[i].at("talents").get<std::string>());
      }
    }
  }
  return 0;
}
