#pragma once
// The statistics source: one JSON file of ranked builds per specialisation, in one folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace talent_service {

struct RankedBuild {
  long long rank = 0;
  std::string player;
  std::string talents;  // the game's talent import string
  double score = 0;
};

struct RegionRanking {
  std::string region;
  std::vector<RankedBuild> builds;
};

struct BossRanking {
  std::string boss;
  std::vector<RegionRanking> regions;
};

struct SpecRankings {
  std::string spec;
  std::vector<BossRanking> bosses;
};

// "Death Knight:Blood" -> "death-knight_blood.json"
std::string source_file_name(std::string_view spec);

// Reads a specialisation's file; false with `error` set when it cannot be read.
bool read_source(const std::filesystem::path& folder, std::string_view spec, std::string& text,
                 std::string& error);
// Parses and checks one file's text; false with `error` naming the first fault.
bool parse_rankings(std::string_view spec, const std::string& text, SpecRankings& out,
                    std::string& error);

}  // namespace talent_service
