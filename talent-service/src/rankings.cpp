/*
 * Maps a "Class:Specialisation" name to a file name, reads that file whole with system calls, and
 * parses its JSON into SpecRankings, checking each field's type. Checker keeps the first fault as
 * a path such as "bosses[2].regions.eu[0].rank", and parse_rankings stops there and copies that
 * text into its error. Reading and parsing are separate calls, so a caller may read the text in
 * one place and parse it later, as the store's refresh does.
 */
#include "rankings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace talent_service {
namespace {

using nlohmann::json;

// Lowercases only ASCII A-Z and turns spaces into hyphens; every other byte, ':' and non-ASCII
// included, passes through unchanged.
std::string slug(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c + 32);
    else if (c == ' ')
      out += '-';
    else
      out += static_cast<char>(c);
  }
  return out;
}

// Walks the parsed file, naming where the first fault lies.
class Checker {
 public:
  std::string error;

  bool text(const json& j, const char* key, std::string& out, const std::string& where) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return fail(where + "." + key + " is not a text");
    out = it->get<std::string>();
    return true;
  }
  bool fail(std::string what) {
    error = std::move(what);
    return false;
  }
};

}  // namespace

std::string source_file_name(std::string_view spec) {
  size_t colon = spec.find(':');
  // With a colon, the parts before and after the first colon are joined by '_', so "Hunter:Beast
  // Mastery" gives "hunter_beast-mastery.json".
  if (colon == std::string_view::npos) return slug(spec) + ".json";
  return slug(spec.substr(0, colon)) + "_" + slug(spec.substr(colon + 1)) + ".json";
}

bool read_source(const std::filesystem::path& folder, std::string_view spec, std::string& text,
                 std::string& error) {
  std::filesystem::path file = folder / source_file_name(spec);
  // Plain system calls: a stream would throw on a folder in the file's place.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = file.filename().string() + ": " + std::strerror(errno);
    return false;
  }
  text.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // EINTR retries the read; any other error closes the descriptor and reports the file name
      // with the system's message.
      if (errno == EINTR) continue;
      error = file.filename().string() + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool parse_rankings(std::string_view spec, const std::string& text, SpecRankings& out,
                    std::string& error) {
  // Parsing without exceptions: invalid JSON yields a discarded value, checked below, instead of
  // throwing.
  json root = json::parse(text, nullptr, false);
  Checker c;
  // Copies the checker's message into error on failure, so every early return reports the first
  // fault.
  auto done = [&](bool ok) {
    if (!ok) error = c.error;
    return ok;
  };
  if (root.is_discarded()) return done(c.fail("not valid JSON"));
  if (!root.is_object()) return done(c.fail("not a JSON object"));
  // Out is overwritten here, so after a later failure it holds only the bosses completed so far.
  out = SpecRankings{std::string(spec), {}};
  auto bosses = root.find("bosses");
  if (bosses == root.end() || !bosses->is_array()) return done(c.fail("bosses is not a list"));
  for (size_t b = 0; b < bosses->size(); ++b) {
    const json& boss = (*bosses)[b];
    std::string where = "bosses[" + std::to_string(b) + "]";
    if (!boss.is_object()) return done(c.fail(where + " is not an object"));
    BossRanking br;
    if (!c.text(boss, "boss", br.boss, where)) return done(false);
    auto regions = boss.find("regions");
    if (regions == boss.end() || !regions->is_object())
      return done(c.fail(where + ".regions is not an object"));
    // The default nlohmann object keeps keys sorted, so regions come out in key order, not the
    // file's order.
    for (const auto& [region, builds] : regions->items()) {
      std::string rwhere = where + ".regions." + region;
      if (!builds.is_array()) return done(c.fail(rwhere + " is not a list"));
      RegionRanking rr{region, {}};
      for (size_t i = 0; i < builds.size(); ++i) {
        const json& build = builds[i];
        std::string bwhere = rwhere + "[" + std::to_string(i) + "]";
        if (!build.is_object()) return done(c.fail(bwhere + " is not an object"));
        RankedBuild rb;
        auto rank = build.find("rank");
        // Rank must be a JSON integer of at least 1, so 0, -3 and 1.5 are all refused; score takes
        // any number.
        if (rank == build.end() || !rank->is_number_integer() || rank->get<long long>() < 1)
          return done(c.fail(bwhere + ".rank is not a positive whole number"));
        rb.rank = rank->get<long long>();
        if (!c.text(build, "player", rb.player, bwhere)) return done(false);
        if (!c.text(build, "talents", rb.talents, bwhere)) return done(false);
        auto score = build.find("score");
        if (score == build.end() || !score->is_number())
          return done(c.fail(bwhere + ".score is not a number"));
        rb.score = score->get<double>();
        rr.builds.push_back(std::move(rb));
      }
      br.regions.push_back(std::move(rr));
    }
    out.bosses.push_back(std::move(br));
  }
  return true;
}

}  // namespace talent_service
