/*
 * Writes the Lua produced by lua_quote, lua_spec_section and lua_document into a temporary
 * directory for each test, then loads it with a real Lua interpreter through run_lua and compares
 * the printed output and exit code. Hostile texts must come back byte for byte, and the sample
 * data, once read and parsed, must build a document that loads. Specialisations with very large
 * numbers of builds must load whole and in rank order. The last two tests check the mapping from a
 * specialisation to its source file name, and the exact error message for the first fault in a
 * malformed source.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lua_check.h"
#include "lua_writer.h"
#include "rankings.h"
#include "specs.h"

namespace talent_service {
namespace {

namespace fs = std::filesystem;
using testing::run_lua;

class LuaDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs and different tests from sharing a
    // directory.
    dir = fs::temp_directory_path() /
          ("talent-lua-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  // TearDown also runs after a failed assertion, so the directory is always removed.
  void TearDown() override { fs::remove_all(dir); }
  fs::path write(const std::string& name, const std::string& text) {
    // Binary mode writes CR, NUL and other bytes exactly as given. The temporary stream is closed
    // at the end of this statement, before Lua reads the file.
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  }
  fs::path dir;
};

// Texts a source could hold that would end a string or a comment early if copied raw.
const std::string kHostile[] = {
    "plain",
    "",
    "say \"hi\"",
    "back\\slash\\",
    "\\\"",
    "line\nbreak\r\nand\rreturn",
    "]]",
    "]] os.exit(3) --[[",
    "\"); os.exit(3) --",
    "--[==[",
    std::string("nul\0byte", 8),
    "\x01"
    "23",
    "\x7F\x1B[31m",
    "tab\there",
    "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x90\x89",
    "\xFF\xFE raw bytes",
};

TEST_F(LuaDir, QuotedTextsReadBackExactly) {
  for (const auto& text : kHostile) {
    // Wrapping the quoted text in a `return` chunk lets dofile hand back the string. io.write adds
    // no newline, so the output must equal the text exactly.
    fs::path data = write("data.lua", "return " + lua_quote(text) + "\n");
    auto run = run_lua(dir, "io.write(dofile(arg[1]))", data);
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.out, text);
  }
}

TEST_F(LuaDir, HostileSourceTextsStayInsideTheirStrings) {
  // Every text field of the source carries each hostile text; the document must load and give
  // them back unchanged.
  SpecRankings r{"Mage:Fire", {}};
  for (size_t i = 0; i < std::size(kHostile); ++i) {
    // The "#i" suffix makes every boss key distinct, the empty text included. The script strips it
    // with gsub to check that the region key is the boss text plus "@".
    BossRanking boss{kHostile[i] + "#" + std::to_string(i), {}};
    // The fields are rank, player, talents and score. Player and talents carry the same text, so
    // the script can compare them with each other.
    boss.regions.push_back({kHostile[i] + "@", {{1, kHostile[i], kHostile[i], 99.5}}});
    r.bosses.push_back(boss);
  }
  fs::path data = write("latest.lua", lua_document(42, {lua_spec_section(r)}));
  std::string script = R"(
    dofile(arg[1])
    local n = 0
    for boss, regions in pairs(OrvaneKeltorTalentsDB.specs["Mage:Fire"].bosses) do
      for region, list in pairs(regions) do
        local b = list[1]
        assert(region == boss:gsub("#%d+$", "") .. "@", "region key")
        assert(b.player == b.talents and b.rank == 1 and b.score == 99.5)
        n = n + 1
      end
    end
    io.write(n, " ", OrvaneKeltorTalentsDB.generatedAt)
  )";
  auto run = run_lua(dir, script, data);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // There is one region per boss, so n equals the count of hostile texts (16), followed by the
  // generatedAt of 42.
  EXPECT_EQ(run.out, std::to_string(std::size(kHostile)) + " 42");
}

TEST_F(LuaDir, DocumentNamesTheTableAtItsStart) {
  std::string doc = lua_document(7, {});
  EXPECT_TRUE(doc.starts_with("OrvaneKeltorTalentsDB = {")) << doc;
}

TEST_F(LuaDir, SampleDataBuildsAndLoads) {
  std::vector<std::string> sections;
  for (auto spec : kSpecs) {
    std::string text, error;
    SpecRankings r;
    // Each specialisation is read from the sample directory and must parse with at least one boss,
    // or the test stops at that one.
    ASSERT_TRUE(read_source(TALENT_SERVICE_SAMPLE_DATA, spec, text, error)) << error;
    ASSERT_TRUE(parse_rankings(spec, text, r, error)) << spec << ": " << error;
    ASSERT_FALSE(r.bosses.empty()) << spec;
    sections.push_back(lua_spec_section(r));
  }
  fs::path data = write("latest.lua", lua_document(1000, sections));
  auto run = run_lua(dir, testing::kCountScript, data);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // 40 specialisations x 4 bosses x 2 regions x 3 builds.
  EXPECT_EQ(run.out, "40 960 1000 nil");
}

// Lua 5.1 refuses a function of more than 262,143 constants ("constant table overflow"); a
// specialisation that large must still load, whole and in order.
TEST_F(LuaDir, LargeSpecialisationsLoadWholeAndInOrder) {
  // Builds are ranked from 1. Each build's player and talents end in the id "boss.region.rank",
  // and its score, 1000 - i/7, falls with rank and is rarely a whole number.
  auto spec = [](const char* name, int bosses, int regions, int builds) {
    SpecRankings r{name, {}};
    for (int b = 0; b < bosses; ++b) {
      BossRanking boss{"Boss " + std::to_string(b), {}};
      for (int g = 0; g < regions; ++g) {
        RegionRanking region{"R" + std::to_string(g), {}};
        for (int i = 1; i <= builds; ++i) {
          std::string id = std::to_string(b) + "." + std::to_string(g) + "." + std::to_string(i);
          region.builds.push_back({i, "P" + id, "T" + id, 1000.0 - i / 7.0});
        }
        boss.regions.push_back(std::move(region));
      }
      r.bosses.push_back(std::move(boss));
    }
    return r;
  };
  // One region of 100,000 builds; bosses and regions whose builds cross the parts; a boss with an
  // empty region and one without regions; and a small one beside them.
  SpecRankings mixed = spec("Mage:Frost", 3, 3, 9000);
  // Boss 1's third region becomes an empty list.
  mixed.bosses[1].regions[2].builds.clear();
  mixed.bosses.push_back({"No regions", {}});
  // 100,000 Fire builds, plus Frost's 3×3×9000 = 81,000 minus the 9000 that were cleared, plus
  // Arcane's 2×2×3 = 12, make the 172,012 expected.
  std::vector<std::string> sections = {lua_spec_section(spec("Mage:Fire", 1, 1, 100'000)),
                                       lua_spec_section(mixed),
                                       lua_spec_section(spec("Mage:Arcane", 2, 2, 3))};
  fs::path data = write("latest.lua", lua_document(5, sections));
  auto run = run_lua(dir, testing::kCountScript, data);
  EXPECT_EQ(run.exit_code, 0) << run.out.substr(0, 500);
  EXPECT_EQ(run.out, "3 172012 5 nil");

  // Every list holds its builds in rank order with their own texts.
  std::string script = R"(
    dofile(arg[1])
    local lists, empty = 0, 0
    for name, spec in pairs(OrvaneKeltorTalentsDB.specs) do
      for boss, regions in pairs(spec.bosses) do
        for region, list in pairs(regions) do
          lists = lists + 1
          if #list == 0 then empty = empty + 1 end
          for i, b in ipairs(list) do
            local id = boss:sub(6) .. "." .. region:sub(2) .. "." .. i
            assert(b.rank == i and b.player == "P" .. id and b.talents == "T" .. id,
                   name .. " " .. boss .. " " .. region .. " " .. i)
          end
        end
      end
    end
    local frost = OrvaneKeltorTalentsDB.specs["Mage:Frost"].bosses
    assert(next(frost["No regions"]) == nil)
    io.write(lists, " ", empty)
  )";
  run = run_lua(dir, script, data);
  EXPECT_EQ(run.exit_code, 0) << run.out.substr(0, 500);
  // There is 1 Fire list, then 9 Frost lists including the empty one, then 4 Arcane lists, which
  // makes 14, with one of them empty.
  EXPECT_EQ(run.out, "14 1");
}

TEST(SourceFiles, NamesFollowTheSpecialisation) {
  // The examples show the pattern: lower case, a space becomes a hyphen, the colon becomes an
  // underscore, and ".json" is appended.
  EXPECT_EQ(source_file_name("Death Knight:Blood"), "death-knight_blood.json");
  EXPECT_EQ(source_file_name("Hunter:Beast Mastery"), "hunter_beast-mastery.json");
}

// Each message names the path to the first bad value. The rank case has no player and the talents
// case has no score, so rank is checked before player and talents before score.
TEST(SourceFiles, FaultsAreNamed) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{", "not valid JSON"},
      {"[]", "not a JSON object"},
      {"{}", "bosses is not a list"},
      {R"({"bosses":[{"regions":{}}]})", "bosses[0].boss is not a text"},
      {R"({"bosses":[{"boss":"B","regions":[]}]})", "bosses[0].regions is not an object"},
      {R"({"bosses":[{"boss":"B","regions":{"EU":[{"rank":0}]}}]})",
       "bosses[0].regions.EU[0].rank is not a positive whole number"},
      {R"({"bosses":[{"boss":"B","regions":{"EU":[{"rank":1,"player":"p","talents":5}]}}]})",
       "bosses[0].regions.EU[0].talents is not a text"},
      {R"({"bosses":[{"boss":"B","regions":{"EU":[{"rank":1,"player":"p","talents":"t"}]}}]})",
       "bosses[0].regions.EU[0].score is not a number"},
  };
  for (const auto& c : cases) {
    SpecRankings r;
    std::string error;
    EXPECT_FALSE(parse_rankings("Mage:Fire", c.text, r, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace talent_service
