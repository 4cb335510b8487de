/*
 * Exercises sync_talent_data, which copies talent data from a local file or an HTTP address into
 * the addon's Data.lua under a retail game folder and appends a version line. GameFolder builds
 * that folder in a fresh temporary directory. ServedGameFolder and EndlessServedGameFolder add a
 * local HTTP server with canned routes. Replacement prepares ownership, ACLs, links and limits
 * around an existing Data.lua. Cases that switch user, set resource limits or mount a small file
 * system run in a forked child through in_child and report through its exit code, where 0 means
 * the expected outcome. Across the cases a failure must keep the old bytes and leave no temporary
 * behind.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "fixtures/sync/local_server.h"
#include "fixtures/wine/wine_prefix.h"
#include "lib/commands.h"
#include "test_files.h"

namespace tessarine::core {
// Declares the form that takes a time limit. Served sources pass 1 s or 20 s; local sources use
// the two-argument call.
Result<SyncResult> sync_talent_data(const std::string& wow_path, const std::string& source,
                                    std::chrono::milliseconds limit);
}

namespace tessarine::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::in_child;
using testing::LocalServer;
using testing::read_file;

// Appended after the source bytes on each successful write. Its 50 bytes are a newline, the
// 21-byte marker, 17 for ".tessarineVersion", 3 for " = ", 7 for the quoted version and a final
// newline.
const std::string kVersionLine = "\nOrvaneKeltorTalentsDB.tessarineVersion = \"0.4.0\"\n";
// Compared verbatim with the error for a source without the marker where it must be, so every byte
// has to match the sync's text.
const std::string kNotData =
    "That didn't look like Orvane Keltor talent data (the server may be updating). Nothing was "
    "written \xE2\x80\x94 try again in a minute.";
// The smallest accepted content used here: 40 bytes starting with the marker, so a sync of it
// reports 40 + 50 = 90 bytes.
const std::string kSample = "OrvaneKeltorTalentsDB = { builds = {} }\n";

// Writes s to p byte for byte, truncating earlier content; binary mode keeps CR LF and bytes that
// are not UTF-8 as given. Errors are not checked, so a failed open shows up later as a wrong read.
void spit(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

// A retail folder with WTF and the addon folder, in a fresh temporary folder.
class GameFolder : public ::testing::Test {
 public:
  // Builds root/_retail_ with WTF and the addon folder. data_file is only a path here, so each
  // case starts without a Data.lua.
  void SetUp() override {
    // mkdtemp makes the folder for its owner only; a case that drops to another user still has to
    // reach the game folder inside.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    wow = root / "_retail_";
    addon = wow / "Interface" / "AddOns" / "OrvaneKeltorTalents";
    fs::create_directories(wow / "WTF");
    fs::create_directories(addon);
    data_file = addon / "Data.lua";
  }
  // Everything in the addon folder apart from Data.lua: left-over files of a failed write.
  std::vector<std::string> strays() const {
    std::vector<std::string> out;
    // Not recursive, so only direct entries of the addon folder count; a folder or link with a
    // temporary-like name counts as well.
    for (const auto& e : fs::directory_iterator(addon))
      if (e.path().filename() != "Data.lua") out.push_back(e.path().filename().string());
    return out;
  }

  // Declared before root because root is initialised from it, and members initialise in
  // declaration order.
  testing::TempDir temp_{"tessarine-sync"};
  const fs::path root = temp_.path();
  fs::path wow, addon, data_file;
};

TEST_F(GameFolder, WritesTheDataWithTheVersionLineAndAnswersItsLength) {
  fs::path src = root / "src.lua";
  spit(src, kSample);
  // A local path as source, with the two-argument form.
  auto r = sync_talent_data(wow.string(), src.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(data_file), kSample + kVersionLine);
  // Pins the version line's length, so the byte count below reads 40 + 50 = 90 for kSample.
  EXPECT_EQ(kVersionLine.size(), 50u);
  // bytes counts the whole file written, version line included, and equals its size on disk.
  EXPECT_EQ(r->bytes, kSample.size() + 50);
  EXPECT_EQ(fs::file_size(data_file), r->bytes);
  // Compact JSON in fixed key order, here with one account and the one path written.
  EXPECT_EQ(write_sync_result_json(*r), "{\"accounts\":1,\"bytes\":" + std::to_string(r->bytes) +
                                            ",\"paths\":[\"" + data_file.string() + "\"]}");
  // A successful write leaves nothing beside Data.lua.
  EXPECT_TRUE(strays().empty());
}

TEST(SyncResultJson, CompactInFixedOrderWithEscapes) {
  // The path holds backslashes and quotes; the expected text doubles each backslash, puts a
  // backslash before each quote and leaves the slash as it is.
  SyncResult r{1, 70, {"C:\\Games\\\"x\"/Data.lua"}};
  EXPECT_EQ(write_sync_result_json(r),
            R"({"accounts":1,"bytes":70,"paths":["C:\\Games\\\"x\"/Data.lua"]})");
}

TEST_F(GameFolder, FolderChecksComeFirstAndCreateNothing) {
  fs::remove_all(wow / "WTF");
  fs::remove_all(wow / "Interface");
  // The source "/nonexistent" is never opened: the folder checks fail first, so each error names
  // the folder and WTF is checked before the addon.
  EXPECT_EQ(sync_talent_data(wow.string(), "/nonexistent").error(),
            "WoW path invalid (no WTF folder).");
  fs::create_directories(wow / "WTF");
  EXPECT_EQ(sync_talent_data(wow.string(), "/nonexistent").error(),
            "Orvane Keltor Talents addon not found in Interface/AddOns. Install the addon first.");
  // A failed check must not create the addon folder.
  EXPECT_FALSE(fs::exists(addon));
  // A WTF that is a file counts as there.
  fs::remove_all(wow / "WTF");
  // WTF as an empty regular file passes the WTF check, so the failure moves on to the addon.
  spit(wow / "WTF", "");
  EXPECT_EQ(sync_talent_data(wow.string(), "/nonexistent").error(),
            "Orvane Keltor Talents addon not found in Interface/AddOns. Install the addon first.");
}

// Under Wine the game finds its WTF whatever the letter case; inside the prefix so does sync.
TEST(SyncInWinePrefix, WtfInAnotherCaseCounts) {
  testing::WinePrefix prefix;
  const fs::path wow = prefix.make_dir("drive_c/Games/WoW/_retail_");
  // A lowercase wtf inside the prefix passes the WTF check, so the error is about the addon.
  fs::create_directories(wow / "wtf");
  EXPECT_EQ(sync_talent_data(wow.string(), "/nonexistent").error(),
            "Orvane Keltor Talents addon not found in Interface/AddOns. Install the addon first.");
  fs::remove_all(wow / "wtf");
  // With no spelling of WTF left, the folder check fails again.
  EXPECT_EQ(sync_talent_data(wow.string(), "/nonexistent").error(),
            "WoW path invalid (no WTF folder).");
}

// The game under Wine reads its addon folder whatever the letter case of its names; inside the
// prefix sync finds that folder and its Data.lua the same way and writes there, making no second
// folder. Outside a prefix the names are taken as written.
TEST(SyncInWinePrefix, AddonFolderAndDataFileInAnotherCase) {
  struct Case {
    const char* addon;  // below the retail folder
    const char* data;   // an existing data file, or none
    bool in_prefix;
    bool found;
  } cases[] = {
      {"Interface/Addons/OrvaneKeltorTalents", nullptr, true, true},
      {"interface/AddOns/OrvaneKeltorTalents", nullptr, true, true},
      {"Interface/AddOns/orvanekeltortalents", nullptr, true, true},
      {"Interface/AddOns/OrvaneKeltorTalents", "data.lua", true, true},
      {"INTERFACE/ADDONS/ORVANEKELTORTALENTS", "DATA.LUA", true, true},
      {"Interface/Addons/OrvaneKeltorTalents", nullptr, false, false},
  };
  for (const auto& c : cases) {
    testing::WinePrefix prefix;
    testing::TempDir outside{"tessarine-sync-outside"};
    const fs::path wow =
        c.in_prefix ? prefix.make_dir("drive_c/Games/WoW/_retail_") : outside.path() / "_retail_";
    fs::create_directories(wow / "WTF");
    const fs::path addon = wow / c.addon;
    fs::create_directories(addon);
    // Where no data file exists, the expected path is Data.lua inside the folder as the disk
    // spells it.
    const fs::path data = addon / (c.data ? c.data : "Data.lua");
    if (c.data) spit(data, "old");
    // The source lies at the prefix root, outside the retail folder, so it does not disturb the
    // entry counts below.
    const fs::path src = prefix.root() / "src.lua";
    spit(src, kSample);
    const auto r = sync_talent_data(wow.string(), src.string());
    if (!c.found) {
      ASSERT_FALSE(r.ok()) << c.addon;
      EXPECT_EQ(r.error(),
                "Orvane Keltor Talents addon not found in Interface/AddOns. Install the addon "
                "first.");
      // Outside a prefix the wrongly cased folder is not used: nothing is written into it.
      EXPECT_TRUE(fs::is_empty(addon)) << c.addon;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.addon << ": " << r.error();
    // The reported path keeps the disk's spelling, e.g.
    // interface/AddOns/OrvaneKeltorTalents/Data.lua for the second case.
    EXPECT_EQ(r->paths, std::vector<std::string>{data.string()}) << c.addon;
    EXPECT_EQ(read_file(data), kSample + kVersionLine) << c.addon;
    // The one folder and the one file, as the disk spells them.
    for (fs::path at = addon; at != wow; at = at.parent_path()) {
      EXPECT_EQ(std::distance(fs::directory_iterator(at.parent_path()), {}),
                at.parent_path() == wow ? 2 : 1)
          << at;
    }
    // The addon folder holds one file, so an existing data.lua or DATA.LUA was overwritten rather
    // than joined by a new Data.lua.
    EXPECT_EQ(std::distance(fs::directory_iterator(addon), {}), 1) << c.addon;
  }
}

TEST_F(GameFolder, LocalSourcesAndTheMarkerWindow) {
  // Builds total spaces with the 21-byte marker at pos. at(491, 600) covers bytes 491 to 511 and
  // is accepted; at(492, 600) reaches byte 512 and is refused, so the marker must lie wholly in
  // the first 512 bytes.
  auto at = [](size_t pos, size_t total) {
    std::string s(total, ' ');
    s.replace(pos, 21, "OrvaneKeltorTalentsDB");
    return s;
  };
  // Holds bytes that are not valid UTF-8 and a CR LF. It is accepted and copied unchanged, since
  // only the marker is looked for.
  std::string not_utf8 = "\xFF\xFE OrvaneKeltorTalentsDB = {\"\xC3\x28\"}\r\n\x80";
  struct Case {
    const char* name;
    std::string content;
    bool accepted;
  } cases[] = {
      {"marker ending at byte 511", at(491, 600), true},
      {"marker starting at byte 492", at(492, 600), false},
      {"marker filling short data", "OrvaneKeltorTalentsDB", true},
      {"shorter than the marker", "OrvaneKeltorTalents", false},
      {"empty", "", false},
      {"not UTF-8", not_utf8, true},
      {"an earlier Data.lua", kSample + kVersionLine, true},
  };
  for (const auto& c : cases) {
    // Removed before each case, so a refused case can show that no Data.lua was created.
    fs::remove(data_file);
    fs::path src = root / "source.lua";
    spit(src, c.content);
    auto r = sync_talent_data(wow.string(), src.string());
    if (c.accepted) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_EQ(read_file(data_file), c.content + kVersionLine) << c.name;
      EXPECT_EQ(r->bytes, c.content.size() + 50) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), kNotData) << c.name;
      // A refusal leaves no Data.lua at all, not even an empty one.
      EXPECT_FALSE(fs::exists(data_file)) << c.name;
    }
  }
}

TEST_F(GameFolder, SourcesThatAreNotAddressesAreReadAsFiles) {
  for (std::string source : {"HTTPS://127.0.0.1/latest.lua", "Http://x", "/no/such/file"}) {
    EXPECT_EQ(sync_talent_data(wow.string(), source).error(),
              "read " + source + ": No such file or directory (os error 2)");
  }
  // A folder given as source fails with the system's is-a-directory text.
  EXPECT_EQ(sync_talent_data(wow.string(), root.string()).error(),
            "read " + root.string() + ": Is a directory (os error 21)");
}

// Adds canned HTTP routes and puts "previous" in Data.lua, so each failed download can be shown to
// keep the old file.
class ServedGameFolder : public GameFolder {
 protected:
  void SetUp() override {
    GameFolder::SetUp();
    auto& s = srv.server;
    s.Get("/latest.lua", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kSample, "text/plain");
    });
    // A 404 with valid data in its body still fails: the status decides, not the body.
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(kSample, "text/plain");
    });
    s.Get("/odd", [](const httplib::Request&, httplib::Response& res) {
      // 599 has no standard reason phrase, so the expected text carries a placeholder instead.
      res.status = 599;
      res.set_content(kSample, "text/plain");
    });
    // /hop/n redirects to /hop/n-1 until /hop/0 serves the data, so /hop/3 succeeds after three
    // redirects.
    s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) return res.set_content(kSample, "text/plain");
      res.status = 302;
      res.set_header("Location", "/hop/" + std::to_string(n - 1));
    });
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      // Serves 40 bytes in pieces of 10 and sleeps 400 ms before each piece after the first. Three
      // sleeps make 1.2 s, past the 1 s limit that AnswersFromTheService passes.
      res.set_content_provider(
          kSample.size(), "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) std::this_thread::sleep_for(400ms);
            return sink.write(kSample.data() + offset,
                              10 < kSample.size() - offset ? 10 : kSample.size() - offset);
          });
    });
    // A quarter MiB without a size.
    s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        // Each block is 40 + 65536 = 65576 bytes. Four blocks, 262304 bytes, are sent before
        // done(), without a length.
        static const std::string block = kSample + std::string(64 * 1024, '-');
        if (offset >= 4 * block.size()) {
          sink.done();
          return true;
        }
        return sink.write(block.data(), block.size());
      });
    });
    srv.start();
    spit(data_file, "previous");
  }
  LocalServer srv;
};

TEST_F(ServedGameFolder, AnswersFromTheService) {
  // A port with nothing listening, so the connection is refused.
  int refused_port = testing::closed_port();
  std::string refused = "http://127.0.0.1:" + std::to_string(refused_port) + "/latest.lua";
  struct Case {
    std::string source;
    std::string error;  // empty: success
  } cases[] = {
      {srv.url("/missing"), "HTTP 404 Not Found"},
      {srv.url("/odd"), "HTTP 599 <unknown status code>"},
      {srv.url("/hop/11"), "error following redirect for url (" + srv.url("/hop/1") + ")"},
      {refused, "error sending request for url (" + refused + ")"},
      {"http://[::1", "builder error"},
      {"http://", "builder error"},
      {srv.url("/slow"), "error decoding response body"},
      {srv.url("/hop/3"), ""},
      {srv.url("/latest.lua"), ""},
  };
  for (const auto& c : cases) {
    spit(data_file, "previous");
    auto r = sync_talent_data(wow.string(), c.source, 1s);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.source << ": " << r.error();
      EXPECT_EQ(read_file(data_file), kSample + kVersionLine);
    } else {
      ASSERT_FALSE(r.ok()) << c.source;
      EXPECT_EQ(r.error(), c.error) << c.source;
      // Each failure keeps the old Data.lua and, as checked below, leaves no temporary.
      EXPECT_EQ(read_file(data_file), "previous") << c.source;
    }
    EXPECT_TRUE(strays().empty()) << c.source;
  }
}

TEST_F(GameFolder, ReadOnlyDataFileIsRefusedAndKept) {
  fs::path src = root / "src.lua";
  spit(src, kSample);
  spit(data_file, "previous");
  // Read-only for everyone, owner included.
  fs::permissions(data_file,
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Permission bits do not bind root: the sync runs as an unprivileged user who owns the folder,
  // so only the file's own bits stand between it and a rename over the file.
  int code = in_child([&] {
    if (::geteuid() == 0) {
      const uid_t nobody = 65534;
      for (const auto& p :
           {root, wow, wow / "Interface", wow / "Interface" / "AddOns", addon, data_file, src})
        if (::chown(p.c_str(), nobody, nobody) != 0) return 90;
      if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) return 91;
    }
    auto r = sync_talent_data(wow.string(), src.string());
    if (r.ok()) return 1;
    // The expected failure is the system's permission-denied text.
    return r.error() == "Permission denied (os error 13)" ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(data_file), "previous");
  EXPECT_TRUE(strays().empty());
}

TEST_F(GameFolder, WritableFileInAFolderWeCannotWriteIsStillReplaced) {
  fs::path src = root / "src.lua";
  spit(src, kSample);
  spit(data_file, "previous");
  // The file is the user's to write, its folder is not: no file of our own can go beside it.
  int code = in_child([&] {
    if (::geteuid() == 0) {
      const uid_t nobody = 65534;
      // As root, the file goes to nobody while the addon folder stays root's at 0755, so nobody
      // can write the file but create nothing beside it.
      if (::chown(data_file.c_str(), nobody, nobody) != 0) return 90;
      fs::permissions(addon, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
      if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) return 91;
    } else {
      // Without root, the owner loses write on the folder instead.
      fs::permissions(addon, fs::perms::owner_read | fs::perms::owner_exec);
    }
    auto r = sync_talent_data(wow.string(), src.string());
    return r.ok() ? 0 : 1;
  });
  // Restored in the parent, because the child's chmod changed the real folder and strays() and
  // removing the temporary folder need write access.
  fs::permissions(addon, fs::perms::owner_all);
  EXPECT_EQ(code, 0);
  // Success means the new bytes went into the existing file itself.
  EXPECT_EQ(read_file(data_file), kSample + kVersionLine);
  EXPECT_TRUE(strays().empty());
}

TEST_F(GameFolder, WriteFailingMidwayLeavesThePreviousFileWhole) {
  fs::path src = root / "src.lua";
  // 65576 bytes, well past the 16 KiB limit set below.
  std::string big = kSample + std::string(64 * 1024, '-');
  spit(src, big);
  spit(data_file, "previous");
  int code = in_child([&] {
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the child.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{16 * 1024, 16 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 90;
    auto r = sync_talent_data(wow.string(), src.string());
    if (r.ok()) return 1;
    return r.error() == "File too large (os error 27)" ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(data_file), "previous");
  EXPECT_TRUE(strays().empty());
}

TEST_F(GameFolder, OverlappingSyncsLeaveOneWholeResult) {
  constexpr int kSyncs = 6;
  std::vector<std::string> contents;
  for (int i = 0; i < kSyncs; ++i) {
    // Six sources of 2 MiB plus 40 bytes, each filled with its own letter, so a mix of two writes
    // would show.
    contents.push_back(kSample + std::string(2 * 1024 * 1024, static_cast<char>('a' + i)));
    spit(root / ("src" + std::to_string(i)), contents.back());
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int i = 0; i < kSyncs; ++i)
    threads.emplace_back([&, i] {
      if (!sync_talent_data(wow.string(), (root / ("src" + std::to_string(i))).string()).ok())
        ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::string got = read_file(data_file);
  bool whole = false;
  // Passes only if Data.lua equals one of the six sources whole, with its version line.
  for (const auto& c : contents) whole |= got == c + kVersionLine;
  EXPECT_TRUE(whole) << "Data.lua holds a mix or a part, " << got.size() << " bytes";
  EXPECT_TRUE(strays().empty());
}

TEST_F(GameFolder, LinkedDataFileKeepsItsLinkAndMode) {
  fs::path real = root / "real-Data.lua";
  spit(real, "previous");
  // The target's mode is 0640, checked again after the sync.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(real, data_file);
  fs::path src = root / "src.lua";
  spit(src, kSample);
  auto r = sync_talent_data(wow.string(), src.string());
  ASSERT_TRUE(r.ok()) << r.error();
  // Data.lua stays a link, and the target gets the new bytes but keeps its mode, so the write went
  // through the link.
  EXPECT_TRUE(fs::is_symlink(data_file));
  EXPECT_EQ(read_file(real), kSample + kVersionLine);
  EXPECT_EQ(fs::status(real).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(GameFolder, LongLinkTargetNameStillGetsAFreshTemporaryName) {
  // A file with the first 62 letters of the target's name, as a name cut short would give.
  const std::string name(70, 'n');
  fs::path real = root / name;
  spit(real, "previous");
  fs::create_symlink(real, data_file);
  // Takes a temporary-like name made from the first 62 letters of the target's name; the sync must
  // still find a free name and succeed.
  spit(root / ("." + name.substr(0, 62)), "left over");
  fs::path src = root / "src.lua";
  spit(src, kSample);
  auto r = sync_talent_data(wow.string(), src.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(real), kSample + kVersionLine);
}

TEST_F(GameFolder, DataFileThatIsALinkIsFollowedAndKept) {
  struct Case {
    const char* name;
    fs::path link;      // what Data.lua points at
    fs::path target;    // the file that link names, seen from here
    bool exists;        // the target is there before the sync
    std::string error;  // empty: success
  } cases[] = {
      {"existing target", root / "target.lua", root / "target.lua", true, ""},
      {"missing target", root / "target.lua", root / "target.lua", false, ""},
      {"missing target, relative link", "../../../../target.lua", root / "target.lua", false, ""},
      {"missing folder", root / "gone" / "target.lua", root / "gone" / "target.lua", false,
       "No such file or directory (os error 2)"},
  };
  fs::path src = root / "src.lua";
  spit(src, kSample);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both link and target are cleared before each case, so no case sees another's files.
    fs::remove(data_file);
    fs::remove(c.target);
    if (c.exists) spit(c.target, "previous");
    fs::create_symlink(c.link, data_file);
    auto r = sync_talent_data(wow.string(), src.string());
    // The link itself survives every case, failed ones included.
    EXPECT_TRUE(fs::is_symlink(data_file));
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(read_file(c.target), kSample + kVersionLine);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      EXPECT_FALSE(fs::exists(c.target.parent_path()));
    }
    EXPECT_TRUE(strays().empty());
    for (const auto& e : fs::directory_iterator(c.target.parent_path().parent_path()))
      EXPECT_FALSE(e.path().filename().string().starts_with(".target.lua")) << e.path();
  }
}

// A full disk: the addon folder on a small file system of its own, in a child that has a mount
// namespace of its own (root only).
TEST_F(ServedGameFolder, FullDiskLeavesThePreviousFileAndNoTemporaryFile) {
  // Without root the mount below cannot be made, so the case is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  fs::path src = root / "src.lua";
  // 1 MiB plus 40 bytes, far more than the 64 KiB file system below can hold.
  spit(src, kSample + std::string(1 << 20, '-'));
  // A local source is taken whole, so its space is asked for first; a chunked answer gives no
  // size, so the disk fills while writing.
  for (const std::string& source : {src.string(), srv.url("/chunked")}) {
    SCOPED_TRACE(source);
    int code = in_child([&] {
      // A mount namespace of the child's own keeps the mount below from touching the parent.
      if (::unshare(CLONE_NEWNS) != 0) return 90;
      // Making every mount private keeps the tmpfs from spreading back to the parent's view.
      if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 91;
      // The 64 KiB tmpfs covers the addon folder in the child, hiding its files, so "previous" is
      // written fresh onto it.
      if (::mount("tmpfs", addon.c_str(), "tmpfs", 0, "size=64k") != 0) return 92;
      spit(data_file, "previous");
      auto r = sync_talent_data(wow.string(), source);
      if (r.ok()) return 1;
      if (r.error() != "No space left on device (os error 28)") return 2;
      if (read_file(data_file) != "previous") return 3;
      return strays().empty() ? 0 : 4;
    });
    EXPECT_EQ(code, 0);
  }
}

// A child process that answers a thrown exception as a code, so that it never goes on with the
// parent's tests.
template <class F>
int in_own_child(F body) {
  // Any exception leaves the child with code 99, so it can never return into the parent's test
  // run.
  return in_child([&]() -> int {
    try {
      return body();
    } catch (...) {
      return 99;
    }
  });
}

// The replacement of Data.lua against the real writer: what belongs to the file stays with it,
// whichever way the new data gets in, and a failure leaves the old bytes.
class Replacement : public GameFolder {
 public:
  // Used as the uid and gid of the user switched to; the code calls it nobody.
  static constexpr uid_t kNobody = 65534;

  // On top of the game folder, sets up a source with kSample, an old Data.lua reading "previous"
  // and a home folder.
  void SetUp() override {
    GameFolder::SetUp();
    src = root / "src.lua";
    spit(src, kSample);
    spit(data_file, "previous");
    // The user's own home, for the cache folder of a user switched to.
    home = root / "home";
    fs::create_directories(home);
  }
  // Runs `body` in a child as the user nobody (as this user where that is not possible).
  int as_nobody(const std::function<int()>& body) {
    return in_own_child([&] {
      if (::geteuid() == 0) {
        // Gives home to nobody, so a cache folder can be made there after the switch.
        if (::chown(home.c_str(), kNobody, kNobody) != 0) return 90;
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 91;
      }
      ::setenv("HOME", home.c_str(), 1);
      ::unsetenv("XDG_CACHE_HOME");
      return body();
    });
  }
  // With an empty text, success is expected. Returns 0 on the expected answer, 1 when success or
  // failure is the wrong one, and 2 on another error text.
  static int sync_answers(const fs::path& wow, const std::string& source, const std::string& text) {
    auto r = sync_talent_data(wow.string(), source, 20s);
    if (text.empty()) return r.ok() ? 0 : 1;
    if (r.ok()) return 1;
    return r.error() == text ? 0 : 2;
  }
  // Everything in `dir` that a write may have left.
  static std::vector<std::string> hidden_in(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    // Recursive and lists regular files only; a folder that does not exist gives an empty list.
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) out.push_back(e.path().string());
    return out;
  }

  fs::path src, home;
};

struct FileFacts {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  ino_t ino;
};
// An EXPECT on stat makes a missing file fail the case. The mode is masked with 07777, which keeps
// permission, setuid, setgid and sticky bits and drops the file type.
FileFacts facts(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), st.st_ino};
}

// Collects the command's standard output and gives an empty string if popen fails. The commands
// used here append 2>&1, so error text counts as output.
std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

TEST_F(Replacement, WhatBelongsToTheFileStays) {
  const bool root_user = ::geteuid() == 0;
  struct Case {
    const char* name;
    bool needs_root;
    // Prepares the case; answers an empty text, or why the case cannot run here.
    std::function<std::string(Replacement&)> prepare;
    // Runs the sync; answers 0 on the expected answer.
    std::function<int(Replacement&)> run;
    // Checks the files afterwards.
    std::function<void(Replacement&)> check;
  } cases[] = {
      {"another owner, shared through the group", true,
       [](Replacement& t) {
         // Owned by root, shared with nobody's group; the folder takes nobody's files.
         if (::chown(t.data_file.c_str(), 0, kNobody) != 0) return std::string("chown");
         ::chmod(t.data_file.c_str(), 0660);
         ::chmod(t.addon.c_str(), 0777);
         return std::string();
       },
       [](Replacement& t) {
         return t.as_nobody([&] { return sync_answers(t.wow, t.src.string(), ""); });
       },
       [](Replacement& t) {
         EXPECT_EQ(read_file(t.data_file), kSample + kVersionLine);
         auto f = facts(t.data_file);
         // Owner, group and mode stay as they were, even though nobody ran the write.
         EXPECT_EQ(f.uid, 0u);
         EXPECT_EQ(f.gid, kNobody);
         EXPECT_EQ(f.mode, 0660u);
       }},
      {"own file, another group of this user", false,
       [](Replacement& t) {
         // A group that this user is in but that a new file would not get.
         gid_t groups[64];
         // Takes the last supplementary group that differs from the effective one; as root,
         // nobody's group stands in.
         int n = ::getgroups(64, groups);
         gid_t other = ::getegid();
         for (int i = 0; i < n; ++i)
           if (groups[i] != ::getegid()) other = groups[i];
         if (::geteuid() == 0) other = kNobody;
         // Skips the case when no other group is found.
         if (other == ::getegid()) return std::string("this user is in one group only");
         if (::chown(t.data_file.c_str(), ::geteuid(), other) != 0) return std::string("chown");
         ::chmod(t.data_file.c_str(), 0640);
         return std::string();
       },
       [](Replacement& t) { return sync_answers(t.wow, t.src.string(), ""); },
       [](Replacement& t) {
         auto f = facts(t.data_file);
         EXPECT_EQ(f.gid, ::geteuid() == 0 ? kNobody : f.gid);
         // The file must not take on the effective group that a new file would get.
         EXPECT_NE(f.gid, ::getegid());
         EXPECT_EQ(f.mode, 0640u);
         EXPECT_EQ(read_file(t.data_file), kSample + kVersionLine);
       }},
      {"an ACL that lets another user write", false,
       [](Replacement& t) {
         ::chmod(t.data_file.c_str(), 0640);
         std::string cmd = "setfacl -m u:nobody:rw '" + t.data_file.string() + "' 2>&1";
         // Any output from setfacl, stderr included, counts as failure and skips the case.
         if (!run_output(cmd).empty()) return std::string("no ACL on this file system");
         return std::string();
       },
       [](Replacement& t) { return sync_answers(t.wow, t.src.string(), ""); },
       [](Replacement& t) {
         EXPECT_EQ(read_file(t.data_file), kSample + kVersionLine);
         std::string acl = run_output("getfacl -cp '" + t.data_file.string() + "' 2>&1");
         EXPECT_NE(acl.find("user:nobody:rw-"), std::string::npos) << acl;
         EXPECT_NE(acl.find("mask::rw-"), std::string::npos) << acl;
         // The ACL mask rw- shows in the group bits, so 0640 reads as 0660 afterwards.
         EXPECT_EQ(facts(t.data_file).mode, 0660u);  // the group bits show the mask
       }},
      {"an extended attribute", false,
       [](Replacement& t) {
         const char value[] = "kept";
         // Four bytes without a trailing NUL.
         if (::setxattr(t.data_file.c_str(), "user.tessarine.note", value, 4, 0) != 0)
           return std::string("no user attributes on this file system");
         return std::string();
       },
       [](Replacement& t) { return sync_answers(t.wow, t.src.string(), ""); },
       [](Replacement& t) {
         EXPECT_EQ(read_file(t.data_file), kSample + kVersionLine);
         // A zeroed buffer of 16 leaves a NUL after the four bytes read, so the string compare
         // works.
         char value[16] = {};
         EXPECT_EQ(::getxattr(t.data_file.c_str(), "user.tessarine.note", value, sizeof value), 4);
         EXPECT_STREQ(value, "kept");
       }},
      {"two hard links", false,
       [](Replacement& t) {
         // A second name for the same file, outside the addon folder.
         fs::create_hard_link(t.data_file, t.root / "Data-backup.lua");
         return std::string();
       },
       [](Replacement& t) { return sync_answers(t.wow, t.src.string(), ""); },
       [](Replacement& t) {
         EXPECT_EQ(read_file(t.data_file), kSample + kVersionLine);
         EXPECT_EQ(read_file(t.root / "Data-backup.lua"), kSample + kVersionLine);
         // Both names keep one inode and show the new bytes, so the file was rewritten in place,
         // not swapped for a new file.
         EXPECT_EQ(facts(t.data_file).ino, facts(t.root / "Data-backup.lua").ino);
       }},
      {"folder not writable, the new data longer than the old", true,
       [](Replacement& t) {
         // nobody owns the file, but the folder stays root's at 0755: the file can be written, yet
         // nothing can be created beside it.
         if (::chown(t.data_file.c_str(), kNobody, kNobody) != 0) return std::string("chown");
         // The new data, 300 KiB long, is much longer than "previous", so the file must grow in
         // place.
         spit(t.src, kSample + std::string(300 * 1024, '-'));
         return std::string();
       },
       [](Replacement& t) {
         return t.as_nobody([&] { return sync_answers(t.wow, t.src.string(), ""); });
       },
       [](Replacement& t) {
         EXPECT_TRUE(read_file(t.data_file) ==
                     kSample + std::string(300 * 1024, '-') + kVersionLine);
         EXPECT_EQ(facts(t.data_file).uid, kNobody);
       }},
      {"folder not writable, the new data shorter than the old", true,
       [](Replacement& t) {
         // 100 KiB of old data against 90 new bytes, so no tail of the old bytes may be left.
         spit(t.data_file, std::string(100 * 1024, 'o'));
         if (::chown(t.data_file.c_str(), kNobody, kNobody) != 0) return std::string("chown");
         return std::string();
       },
       [](Replacement& t) {
         return t.as_nobody([&] { return sync_answers(t.wow, t.src.string(), ""); });
       },
       [](Replacement& t) { EXPECT_EQ(read_file(t.data_file), kSample + kVersionLine); }},
      {"folder not writable, a file-size limit", true,
       [](Replacement& t) {
         if (::chown(t.data_file.c_str(), kNobody, kNobody) != 0) return std::string("chown");
         // 65576 bytes against the 16 KiB limit set in the child.
         spit(t.src, kSample + std::string(64 * 1024, '-'));
         return std::string();
       },
       [](Replacement& t) {
         return t.as_nobody([&] {
           std::signal(SIGXFSZ, SIG_IGN);
           rlimit lim{16 * 1024, 16 * 1024};
           if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 90;
           return sync_answers(t.wow, t.src.string(), "File too large (os error 27)");
         });
       },
       [](Replacement& t) { EXPECT_EQ(read_file(t.data_file), "previous"); }},
      {"folder not writable, a full disk", true,
       [](Replacement& t) {
         spit(t.src, kSample + std::string(1 << 20, '-'));
         return std::string();
       },
       [](Replacement& t) {
         // The addon folder on a small file system of the child's own, holding the old file.
         return in_own_child([&] {
           if (::unshare(CLONE_NEWNS) != 0) return 80;
           if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 81;
           // mode=755 keeps the tmpfs root out of nobody's reach for writing.
           if (::mount("tmpfs", t.addon.c_str(), "tmpfs", 0, "size=64k,mode=755") != 0) return 82;
           // 40 KiB of old data fill most of the 64 KiB, so a 1 MiB source cannot fit.
           spit(t.data_file, std::string(40 * 1024, 'o'));
           if (::chown(t.data_file.c_str(), kNobody, kNobody) != 0) return 83;
           int code = t.as_nobody([&] {
             return sync_answers(t.wow, t.src.string(), "No space left on device (os error 28)");
           });
           if (code != 0) return code;
           if (read_file(t.data_file) != std::string(40 * 1024, 'o')) return 84;
           return t.strays().empty() ? 0 : 85;
         });
       },
       [](Replacement&) {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases that need another user's files are skipped without root.
    if (c.needs_root && !root_user) continue;  // another user's files need root
    // Resets the addon folder, home, the extra hard link, the source and the old Data.lua, so each
    // case starts from the same files.
    fs::remove_all(addon);
    fs::remove_all(home);
    fs::remove(root / "Data-backup.lua");
    fs::create_directories(addon);
    fs::create_directories(home);
    fs::permissions(addon, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    spit(src, kSample);
    spit(data_file, "previous");
    // A non-empty answer names why this file system or user cannot run the case, and the case is
    // skipped.
    const std::string why = c.prepare(*this);
    if (!why.empty()) {
      std::cout << "[ skipped  ] " << c.name << ": " << why << "\n";
      continue;
    }
    EXPECT_EQ(c.run(*this), 0);
    c.check(*this);
    EXPECT_TRUE(strays().empty());
    // No temporary is left in a cache folder under home either.
    EXPECT_TRUE(hidden_in(home).empty()) << hidden_in(home).front();
  }
}

// Temporaries left by a write that ended abnormally go at the next sync; nothing else does.
TEST_F(Replacement, StaleTemporariesGoAtTheNextSync) {
  // The names removed: ".Data.lua.tmp-" plus exactly six letters or digits, as regular files.
  const std::vector<std::string> own = {".Data.lua.tmp-a1B2c3", ".Data.lua.tmp-ZZZZZZ",
                                        ".Data.lua.tmp-000000"};
  // Near misses, all kept: five or seven characters, an underscore or space, an empty or other
  // suffix, no leading dot, another middle word, other letter case, no dash, or an unrelated name.
  const std::vector<std::string> kept = {".Data.lua.tmp-abc12",
                                         ".Data.lua.tmp-abc1234",
                                         ".Data.lua.tmp-ab_123",
                                         ".Data.lua.tmp-ab 123",
                                         ".Data.lua.tmp-",
                                         ".Data.lua.tmp-notes.txt",
                                         "Data.lua.tmp-abc123",
                                         ".Data.lua.update-abc123",
                                         ".data.lua.tmp-abc123",
                                         ".Data.lua.tmpabc123",
                                         "notes.txt"};
  for (const auto& name : own) spit(addon / name, std::string(4096, 'x'));
  for (const auto& name : kept) spit(addon / name, "mine");
  // A link or a folder of that name is nothing the writer made.
  fs::create_symlink("notes.txt", addon / ".Data.lua.tmp-link00");
  fs::create_directory(addon / ".Data.lua.tmp-fold00");
  // A file that a write in another process holds.
  const fs::path held = addon / ".Data.lua.tmp-Held00";
  spit(held, "in flight");
  // An exclusive flock on a read-only descriptor stands for a write in progress elsewhere; the
  // sync must leave that file.
  const int lock = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  ASSERT_TRUE(sync_talent_data(wow.string(), src.string()).ok());
  ::close(lock);
  auto names = strays();
  std::sort(names.begin(), names.end());
  // The survivors are the near misses, plus the link, the folder and the held file.
  auto expected = kept;
  for (const char* n : {".Data.lua.tmp-link00", ".Data.lua.tmp-fold00", ".Data.lua.tmp-Held00"})
    expected.push_back(n);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

class EndlessServedGameFolder : public Replacement {
 protected:
  void SetUp() override {
    Replacement::SetUp();
    // Data without end, slowly, with and without a size.
    srv.server.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& s) {
        static const std::string block = std::string(64 * 1024, '-');
        // Once stopping is set, the provider returns false, which ends the open response and lets
        // stop() finish.
        if (stopping) return false;
        if (offset == 0) return s.write(kSample.data(), kSample.size());
        std::this_thread::sleep_for(5ms);
        return s.write(block.data(), block.size());
      });
    });
    // The same stream announced as 1 GiB, so the writer can reserve the announced size.
    srv.server.Get("/endless-sized", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(size_t{1} << 30, "text/plain",
                               [this](size_t offset, size_t, httplib::DataSink& s) {
                                 static const std::string block = std::string(64 * 1024, '-');
                                 if (stopping) return false;
                                 if (offset == 0) return s.write(kSample.data(), kSample.size());
                                 std::this_thread::sleep_for(5ms);
                                 return s.write(block.data(), block.size());
                               });
    });
    srv.start();
  }
  void TearDown() override {
    // Set before stop(), so providers still serving a connection give up.
    stopping = true;
    srv.stop();
  }
  std::atomic<bool> stopping = false;
  testing::LocalServer srv;
};

// A sync ended by SIGKILL leaves its temporary, reserved to the announced size; the next sync
// removes it.
TEST_F(EndlessServedGameFolder, KilledSyncLeavesNothingAfterTheNextSync) {
  for (const char* path : {"/endless-sized", "/endless"}) {
    SCOPED_TRACE(path);
    const std::string url = srv.url(path);
    pid_t pid = ::fork();
    // The child ends with _exit, so none of the parent's gtest exit handling runs in it.
    if (pid == 0) {
      (void)sync_talent_data(wow.string(), url, 20s);
      _exit(0);
    }
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits up to 10 s for a temporary to appear, then 100 ms more while data flows, before
    // killing the child.
    while (strays().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The killed sync leaves exactly one temporary; the next local sync has to remove it and write
    // Data.lua.
    ASSERT_EQ(strays().size(), 1u);
    ASSERT_TRUE(sync_talent_data(wow.string(), src.string()).ok());
    EXPECT_TRUE(strays().empty()) << strays().front();
    EXPECT_EQ(read_file(data_file), kSample + kVersionLine);
  }
}

// The program ends (its window closed) while a sync is writing: the sync's temporary goes with
// it, beside Data.lua and in the cache folder alike.
TEST_F(EndlessServedGameFolder, EndOfTheProgramDuringASyncRemovesItsTemporary) {
  if (testing::kAddressSanitizer)
    GTEST_SKIP() << "LeakSanitizer reports what the sync still holds when the program ends, and "
                    "a fork beside the server's busy threads can leave its allocator locked";
  const bool root_user = ::geteuid() == 0;
  for (const bool folder_writable : {true, false}) {
    if (!folder_writable && !root_user) continue;  // a folder that binds needs another user
    SCOPED_TRACE(folder_writable ? "beside Data.lua" : "in the cache folder");
    fs::remove_all(home);
    fs::create_directories(home);
    spit(data_file, "previous");
    // A root-owned file in a writable folder puts the temporary beside Data.lua; a file owned by
    // nobody under a root-owned folder sends it to the cache folder under home.
    if (::chown(data_file.c_str(), folder_writable ? 0 : kNobody, 0) != 0) FAIL();
    const std::string url = srv.url("/endless");
    int code = in_own_child([&] {
      auto run = [&] {
        // Detached, so the program ends while the sync is still writing.
        std::thread([&] { (void)sync_talent_data(wow.string(), url, 20s); }).detach();
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (strays().empty() && hidden_in(home).empty() &&
               std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(10ms);
        // Code 3 if no temporary appeared within 10 s.
        if (strays().empty() && hidden_in(home).empty()) return 3;
        std::fflush(nullptr);
        // std::exit runs exit handlers and static destructors. The checks below require that the
        // temporary is gone afterwards.
        std::exit(0);
      };
      return folder_writable ? run() : as_nobody(run);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_file(data_file), "previous");
    EXPECT_TRUE(strays().empty());
    EXPECT_TRUE(hidden_in(home).empty());
  }
}

// The disk fills in the middle of a download: the sync stops there with the system's text.
TEST_F(EndlessServedGameFolder, FullDiskStopsTheDownloadWithTheSystemsText) {
  // Without root the tmpfs mount cannot be made, so the case is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  int code = in_own_child([&] {
    if (::unshare(CLONE_NEWNS) != 0) return 90;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 91;
    // 256 KiB holds only a few of the 64 KiB blocks, so the disk fills early in the download.
    if (::mount("tmpfs", addon.c_str(), "tmpfs", 0, "size=256k") != 0) return 92;
    spit(data_file, "previous");
    const auto start = std::chrono::steady_clock::now();
    auto r = sync_talent_data(wow.string(), srv.url("/endless"), 20s);
    // The sync must stop within 3 s, well before its 20 s limit, or the code is 3.
    if (std::chrono::steady_clock::now() - start > 3s) return 3;
    if (r.ok()) return 1;
    if (r.error() != "No space left on device (os error 28)") return 2;
    if (read_file(data_file) != "previous") return 4;
    return strays().empty() ? 0 : 5;
  });
  EXPECT_EQ(code, 0);
}

// A local source is streamed: an endless one without the marker is refused at once.
TEST_F(GameFolder, EndlessLocalSourceIsRefusedAtOnce) {
  for (const char* source : {"/dev/zero", "/dev/urandom"}) {
    SCOPED_TRACE(source);
    spit(data_file, "previous");
    int code = in_own_child([&] {
      // Bounds a read that would not stop. AddressSanitizer reserves its shadow memory as
      // address space, which such a bound forbids: there the alarm alone bounds it.
      if (!testing::kAddressSanitizer) {
        // Caps address space at 1 GiB, so a read that kept collecting data would fail instead of
        // growing without bound.
        rlimit as{uint64_t{1} << 30, uint64_t{1} << 30};
        ::setrlimit(RLIMIT_AS, &as);
      }
      ::alarm(10);
      auto r = sync_talent_data(wow.string(), source);
      if (r.ok()) return 1;
      // Refused with the not-data text, since no marker can appear in the first 512 bytes of these
      // streams.
      return r.error() == kNotData ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_file(data_file), "previous");
    EXPECT_TRUE(strays().empty());
  }
}

}  // namespace
}  // namespace tessarine::core
