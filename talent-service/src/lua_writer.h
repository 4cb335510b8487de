#pragma once
// Writes the published data: a Lua 5.1 chunk that fills OrvaneKeltorTalentsDB.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rankings.h"

namespace talent_service {

// A Lua string literal holding exactly `text`, whatever bytes it contains.
std::string lua_quote(std::string_view text);
// One specialisation's entry: an assignment into OrvaneKeltorTalentsDB.specs.
std::string lua_spec_section(const SpecRankings& rankings);
// The whole chunk, the table's name at its very start, the sections in the given order.
std::string lua_document(int64_t generated_at, const std::vector<std::string>& sections);

}  // namespace talent_service
