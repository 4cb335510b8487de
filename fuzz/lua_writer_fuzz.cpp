// The talent service's Lua writer. The input becomes a document of one or two specialisations
// (any bytes in every text, any rank, any score); every 50th document, and the first, is loaded
// by the real lua5.1, which must give back exactly the texts and numbers written.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "fuzz_support.h"
#include "lua_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace talent_service;

// Prints the loaded table as tokens: N<number>; for a number, <length>:<bytes> for a text.
constexpr char kDumpScript[] = R"(
local chunk = assert(loadfile(arg[1]))
chunk()
local db = OrvaneKeltorTalentsDB
local function s(x) assert(type(x) == "string") io.write(#x, ":", x) end
local function n(x)
  assert(type(x) == "number")
  if x == 0 then x = 0 end -- a constant -0 may load as 0
  io.write("N", string.format("%.17g", x), ";")
end
n(db.generatedAt)
for spec, entry in pairs(db.specs) do
  io.write("S") s(spec)
  for boss, regions in pairs(entry.bosses) do
    io.write("B") s(boss)
    for region, list in pairs(regions) do
      io.write("R") s(region)
      io.write(#list, ";")
      for _, b in ipairs(list) do n(b.rank) s(b.player) s(b.talents) n(b.score) end
    end
  end
end
io.write("E")
)";

fs::path work;

void remove_work() {
  std::error_code ec;
  fs::remove_all(work, ec);
}

// "%.17g" prints any finite double so that it reads back to the same value. Normalising -0 to 0
// matches the dump script's own step, so both sides print "0".
std::string number(double v) {
  if (v == 0) v = 0;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// All four fields are kept as printed text, so numbers are compared by their "%.17g" form on both
// sides.
struct Build {
  std::string rank, player, talents, score;
  bool operator==(const Build&) const = default;
};
using Regions = std::map<std::string, std::vector<Build>>;
using Specs = std::map<std::string, std::map<std::string, Regions>>;
struct Loaded {
  std::string generated_at;
  Specs specs;
  bool operator==(const Loaded&) const = default;
};

// What the document must load as: later entries of the same name replace earlier ones, as
// assignments and table fields do in Lua.
Loaded expected(int64_t generated_at, const std::vector<SpecRankings>& specs) {
  // generated_at goes through double as Lua 5.1 numbers do, so values above 2^53 compare after the
  // same rounding.
  Loaded out{number(static_cast<double>(generated_at)), {}};
  for (const auto& r : specs) {
    auto& bosses = out.specs[r.spec];
    // Clearing makes a repeated name replace, not merge. With two sections both named "x", only
    // the second's bosses remain, and the same rule applies to bosses and regions.
    bosses.clear();
    for (const auto& boss : r.bosses) {
      auto& regions = bosses[boss.boss];
      regions.clear();
      for (const auto& region : boss.regions) {
        auto& list = regions[region.region];
        list.clear();
        for (const auto& b : region.builds) {
          // A non-finite score (NaN or infinity) is expected to load as 0.
          list.push_back({number(static_cast<double>(b.rank)), b.player, b.talents,
                          number(std::isfinite(b.score) ? b.score : 0)});
        }
      }
    }
  }
  return out;
}

// Cursor over the dump text. A missing delimiter or a text running past the end fails a FUZZ_CHECK
// and aborts the run.
class Tokens {
 public:
  explicit Tokens(std::string_view s) : s_(s) {}
  bool tag(char c) {
    if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
    return false;
  }
  std::string number() {
    FUZZ_CHECK(tag('N'));
    return until(';');
  }
  size_t count() { return std::stoul(until(';')); }
  std::string text() {
    // Texts are length-prefixed, so they may hold any byte, ':' and ';' included. For example,
    // "3:a:b" reads as "a:b".
    const size_t len = std::stoul(until(':'));
    FUZZ_CHECK(i_ + len <= s_.size());
    std::string out(s_.substr(i_, len));
    i_ += len;
    return out;
  }

 private:
  std::string until(char end) {
    const size_t at = s_.find(end, i_);
    FUZZ_CHECK(at != std::string_view::npos);
    std::string out(s_.substr(i_, at - i_));
    i_ = at + 1;
    return out;
  }
  std::string_view s_;
  size_t i_ = 0;
};

// Mirrors the script's S/B/R nesting, and each loop ends when its tag is absent. The loaded order
// from pairs() differs from std::map order, but the result is compared as maps, so order does not
// matter. The dump must end with 'E'.
Loaded read_dump(std::string_view dump) {
  Tokens t(dump);
  Loaded out;
  out.generated_at = t.number();
  while (t.tag('S')) {
    auto& bosses = out.specs[t.text()];
    while (t.tag('B')) {
      auto& regions = bosses[t.text()];
      while (t.tag('R')) {
        auto& list = regions[t.text()];
        for (size_t n = t.count(); n > 0; --n) {
          Build b;
          b.rank = t.number();
          b.player = t.text();
          b.talents = t.text();
          b.score = t.number();
          list.push_back(std::move(b));
        }
      }
    }
  }
  FUZZ_CHECK(t.tag('E'));
  return out;
}

struct LuaRun {
  int status = -1;
  std::string out;
};

LuaRun run_lua(const fs::path& doc) {
  // Runs the interpreter on dump.lua with the document's path as arg[1], each path wrapped in
  // single quotes.
  const std::string cmd = std::string(TESSARINE_LUA51) + " '" + (work / "dump.lua").string() +
                          "' '" + doc.string() + "'";
  LuaRun run;
  FILE* p = ::popen(cmd.c_str(), "r");
  FUZZ_CHECK(p != nullptr);
  // libFuzzer's timer interrupts reads: a read given up early would leave lua5.1 a closed pipe.
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fileno(p), buf, sizeof buf);
    // A read interrupted by a signal is retried rather than treated as the end of output.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.out.append(buf, static_cast<size_t>(n));
  }
  // pclose returns the child's wait status, or -1 when it fails; load_in_lua checks both cases.
  run.status = ::pclose(p);
  return run;
}

std::string load_in_lua(const std::string& document) {
  const fs::path doc = work / "latest.lua";
  // Rewritten in full for each load, so no earlier document's bytes remain.
  std::ofstream(doc, std::ios::binary | std::ios::trunc) << document;
  const LuaRun run = run_lua(doc);
  // A Lua load or assert failure inside the script exits non-zero. The document is printed before
  // aborting so the failure can be read.
  if (run.status == -1 || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
    std::fprintf(stderr, "lua5.1 did not load the document (status %d):\n%s\n", run.status,
                 document.c_str());
    FUZZ_CHECK(false);
  }
  return run.out;
}

// Builds at most 4 bosses of at most 3 regions of at most 4 builds. Scores come from raw 64-bit
// patterns, so NaN, infinities, -0 and subnormals all occur.
SpecRankings spec_from(FuzzedDataProvider& in) {
  SpecRankings r{in.ConsumeRandomLengthString(40), {}};
  for (int b = in.ConsumeIntegralInRange(0, 4); b > 0; --b) {
    BossRanking boss{in.ConsumeRandomLengthString(40), {}};
    for (int g = in.ConsumeIntegralInRange(0, 3); g > 0; --g) {
      RegionRanking region{in.ConsumeRandomLengthString(16), {}};
      for (int k = in.ConsumeIntegralInRange(0, 4); k > 0; --k) {
        RankedBuild build;
        build.rank = in.ConsumeIntegral<long long>();
        build.player = in.ConsumeRandomLengthString(40);
        build.talents = in.ConsumeRandomLengthString(80);
        build.score = std::bit_cast<double>(in.ConsumeIntegral<uint64_t>());
        region.builds.push_back(std::move(build));
      }
      boss.regions.push_back(std::move(region));
    }
    r.bosses.push_back(std::move(boss));
  }
  return r;
}

}  // namespace

// Runs once before any input: it makes the work directory, writes the dump script into it and
// registers its removal at exit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string dir = (fs::temp_directory_path() / "lua-writer-fuzz-XXXXXX").string();
  FUZZ_CHECK(::mkdtemp(dir.data()) != nullptr);
  work = dir;
  std::ofstream(work / "dump.lua", std::ios::binary) << kDumpScript;
  std::atexit(remove_work);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Counts calls across inputs so that only one in 50 spawns lua5.1. The writer and its prefix
  // check still run on every input.
  static size_t runs = 0;
  FuzzedDataProvider in(data, size);
  const int64_t generated_at = in.ConsumeIntegral<int64_t>();
  std::vector<SpecRankings> specs;
  std::vector<std::string> sections;
  // Each spec becomes its own section through lua_spec_section, and lua_document then joins the
  // sections under the generation time.
  for (int s = in.ConsumeIntegralInRange(1, 2); s > 0; --s) {
    specs.push_back(spec_from(in));
    sections.push_back(lua_spec_section(specs.back()));
  }
  const std::string document = lua_document(generated_at, sections);
  FUZZ_CHECK(document.starts_with("OrvaneKeltorTalentsDB = {"));
  // Post-increment makes the first call (runs == 0) one that is loaded, then every 50th after it.
  if (runs++ % 50 != 0) return 0;
  const Loaded loaded = read_dump(load_in_lua(document));
  FUZZ_CHECK(loaded == expected(generated_at, specs));
  return 0;
}
