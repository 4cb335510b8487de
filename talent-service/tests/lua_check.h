#pragma once
// Runs a Lua 5.1 script on a data file with the real interpreter and answers what it printed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace talent_service::testing {

struct LuaRun {
  int exit_code = -1;
  std::string out;  // standard output and standard error together
};

inline LuaRun run_lua(const std::filesystem::path& dir, const std::string& script,
                      const std::filesystem::path& data) {
  std::filesystem::path file = dir / "check.lua";
  std::ofstream(file, std::ios::binary) << script;
  std::string cmd = "lua5.1 '" + file.string() + "' '" + data.string() + "' 2>&1";
  LuaRun run;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return run;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
  int status = ::pclose(p);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Loads the data file (arg[1]) and prints how many specialisations and builds it holds.
inline constexpr char kCountScript[] = R"(
local chunk = assert(loadfile(arg[1]))
chunk()
local db = OrvaneKeltorTalentsDB
assert(type(db) == "table", "OrvaneKeltorTalentsDB is not a table")
local specs, builds = 0, 0
for _, spec in pairs(db.specs) do
  specs = specs + 1
  for _, regions in pairs(spec.bosses) do
    for _, list in pairs(regions) do
      for _, b in ipairs(list) do
        assert(type(b.talents) == "string" and type(b.rank) == "number")
        builds = builds + 1
      end
    end
  end
end
io.write(specs, " ", builds, " ", tostring(db.generatedAt), " ", tostring(db.tessarineVersion))
)";

}  // namespace talent_service::testing
