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

std::string lua_spec_section(const SpecRankings& r) {
  // Each entry is built inside a function of its own: Lua 5.1 limits the constants of one
  // function, and a large source would otherwise not load.
  std::string out =
      "OrvaneKeltorTalentsDB.specs[" + lua_quote(r.spec) + "] = (function() return {\n";
  out += "  bosses = {\n";
  for (const auto& boss : r.bosses) {
    out += "    [" + lua_quote(boss.boss) + "] = {\n";
    for (const auto& region : boss.regions) {
      out += "      [" + lua_quote(region.region) + "] = {\n";
      for (const auto& b : region.builds) {
        out += "        { rank = " + std::to_string(b.rank) + ", player = " + lua_quote(b.player) +
               ", talents = " + lua_quote(b.talents) + ", score = " + lua_number(b.score) + " },\n";
      }
      out += "      },\n";
    }
    out += "    },\n";
  }
  out += "  },\n} end)()\n";
  return out;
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
