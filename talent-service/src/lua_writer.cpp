#include "lua_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace talent_service {
namespace {

std::string lua_number(double v) {
  if (!std::isfinite(v)) return "0";
  // The shortest form that reads back as the same number.
  char buf[40];
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

}  // namespace

std::string lua_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          // Three digits always, so a digit that follows cannot join the escape.
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\%03u", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// Lua 5.1 holds at most 262,143 constants in one function. A build brings at most four of its
// own (rank, player, talents, score), a boss or a region its name, plus the few field names.
constexpr size_t kOneFunctionConstants = 200'000;
// Entries (bosses, regions, builds) per function of a split section: far below that limit.
constexpr size_t kEntriesPerPart = 20'000;

std::string lua_build(const RankedBuild& b) {
  return "{ rank = " + std::to_string(b.rank) + ", player = " + lua_quote(b.player) +
         ", talents = " + lua_quote(b.talents) + ", score = " + lua_number(b.score) + " }";
}

size_t constants_bound(const SpecRankings& r) {
  size_t n = 8;
  for (const auto& boss : r.bosses) {
    n += 1;
    for (const auto& region : boss.regions) n += 1 + 4 * region.builds.size();
  }
  return n;
}

std::string one_function_section(const SpecRankings& r) {
  // Each entry is built inside a function of its own, so that one specialisation's constants
  // never add up with another's.
  std::string out =
      "OrvaneKeltorTalentsDB.specs[" + lua_quote(r.spec) + "] = (function() return {\n";
  out += "  bosses = {\n";
  for (const auto& boss : r.bosses) {
    out += "    [" + lua_quote(boss.boss) + "] = {\n";
    for (const auto& region : boss.regions) {
      out += "      [" + lua_quote(region.region) + "] = {\n";
      for (const auto& b : region.builds) out += "        " + lua_build(b) + ",\n";
      out += "      },\n";
    }
    out += "    },\n";
  }
  out += "  },\n} end)()\n";
  return out;
}

// The same table, filled by a series of functions of at most kEntriesPerPart entries each:
// B starts a boss, R a region of it, A appends builds to that region's list.
std::string split_section(const SpecRankings& r) {
  std::string out = "OrvaneKeltorTalentsDB.specs[" + lua_quote(r.spec) + "] = (function()\n";
  out +=
      "  local bosses, boss, list, parts = {}, nil, nil, {}\n"
      "  local function B(name) boss = {}; bosses[name] = boss end\n"
      "  local function R(name) list = {}; boss[name] = list end\n"
      "  local function A(builds) for i = 1, #builds do list[#list + 1] = builds[i] end end\n";
  size_t in_part = 0;
  bool part_open = false, list_open = false;
  auto close_list = [&] {
    if (list_open) out += "    })\n";
    list_open = false;
  };
  auto entry = [&] {
    if (part_open && in_part < kEntriesPerPart) {
      ++in_part;
      return;
    }
    bool reopen = list_open;
    close_list();
    if (part_open) out += "  end\n";
    out += "  parts[#parts + 1] = function()\n";
    part_open = true;
    in_part = 1;
    if (reopen) {
      out += "    A({\n";
      list_open = true;
    }
  };
  for (const auto& boss : r.bosses) {
    entry();
    close_list();
    out += "    B(" + lua_quote(boss.boss) + ")\n";
    for (const auto& region : boss.regions) {
      entry();
      close_list();
      out += "    R(" + lua_quote(region.region) + ")\n";
      for (const auto& b : region.builds) {
        entry();
        if (!list_open) out += "    A({\n";
        list_open = true;
        out += "      " + lua_build(b) + ",\n";
      }
      close_list();
    }
  }
  close_list();
  if (part_open) out += "  end\n";
  out += "  for i = 1, #parts do parts[i]() end\n";
  out += "  return { bosses = bosses } end)()\n";
  return out;
}

}  // namespace

std::string lua_spec_section(const SpecRankings& r) {
  // Most specialisations fit one function, and keep the plain form; a larger one is split.
  if (constants_bound(r) <= kOneFunctionConstants) return one_function_section(r);
  return split_section(r);
}

std::string lua_document(int64_t generated_at, const std::vector<std::string>& sections) {
  size_t size = 256;
  for (const auto& s : sections) size += s.size();
  std::string out;
  out.reserve(size);
  out += "OrvaneKeltorTalentsDB = { generatedAt = " + std::to_string(generated_at) +
         ", specs = {} }\n";
  out += "-- Top talent builds per specialisation, boss and region, from the talent service.\n";
  for (const auto& s : sections) out += s;
  return out;
}

}  // namespace talent_service
