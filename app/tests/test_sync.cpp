#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fixtures/sync/local_server.h"
#include "fixtures/wine/wine_prefix.h"
#include "lib/commands.h"
#include "test_files.h"

namespace tessarine::core {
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

const std::string kVersionLine = "\nOrvaneKeltorTalentsDB.tessarineVersion = \"0.4.0\"\n";
const std::string kNotData =
    "That didn't look like Orvane Keltor talent data (the server may be updating). Nothing was "
    "written \xE2\x80\x94 try again in a minute.";
const std::string kSample = "OrvaneKeltorTalentsDB = { builds = {} }\n";

void spit(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

// A retail folder with WTF and the addon folder, in a fresh temporary folder.
class GameFolder : public ::testing::Test {
 protected:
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
    for (const auto& e : fs::directory_iterator(addon))
      if (e.path().filename() != "Data.lua") out.push_back(e.path().filename().string());
    return out;
  }

  testing::TempDir temp_{"tessarine-sync"};
  const fs::path root = temp_.path();
  fs::path wow, addon, data_file;
};

TEST_F(GameFolder, WritesTheDataWithTheVersionLineAndAnswersItsLength) {
  fs::path src = root / "src.lua";
  spit(src, kSample);
  auto r = sync_talent_data(wow.string(), src.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(data_file), kSample + kVersionLine);
  EXPECT_EQ(kVersionLine.size(), 50u);
  EXPECT_EQ(r->bytes, kSample.size() + 50);
  EXPECT_EQ(fs::file_size(data_file), r->bytes);
  EXPECT_EQ(write_sync_result_json(*r), "{\"accounts\":1,\"bytes\":" + std::to_string(r->bytes) +
                                            ",\"paths\":[\"" + data_file.string() + "\"]}");
  EXPECT_TRUE(strays().empty());
}

TEST(SyncResultJson, CompactInFixedOrderWithEscapes) {
  SyncResult r{1, 70, {"C:\\Games\\\"x\"/Data.lua"}};
  EXPECT_EQ(write_sync_result_json(r),
            R"({"accounts":1,"bytes":70,"paths":["C:\\Games\\\"x\"/Data.lua"]})");
}

TEST_F(GameFolder, FolderChecksComeFirstAndCreateNothing) {
  fs::remove_all(wow / "WTF");
  fs::remove_all(wow / "Interface");
  EXPECT_EQ(sync_talent_data(wow.string(), "/nonexistent").error(),
            "WoW path invalid (no WTF folder).");
  fs::create_directories(wow / "WTF");
  EXPECT_EQ(sync_talent_data(wow.string(), "/nonexistent").error(),
            "Orvane Keltor Talents addon not found in Interface/AddOns. Install the addon first.");
  EXPECT_FALSE(fs::exists(addon));
  // A WTF that is a file counts as there.
  fs::remove_all(wow / "WTF");
  spit(wow / "WTF", "");
  EXPECT_EQ(sync_talent_data(wow.string(), "/nonexistent").error(),
            "Orvane Keltor Talents addon not found in Interface/AddOns. Install the addon first.");
}

// Under Wine the game finds its WTF whatever the letter case; inside the prefix so does sync.
TEST(SyncInWinePrefix, WtfInAnotherCaseCounts) {
  testing::WinePrefix prefix;
  const fs::path wow = prefix.make_dir("drive_c/Games/WoW/_retail_");
  fs::create_directories(wow / "wtf");
  EXPECT_EQ(sync_talent_data(wow.string(), "/nonexistent").error(),
            "Orvane Keltor Talents addon not found in Interface/AddOns. Install the addon first.");
  fs::remove_all(wow / "wtf");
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
    const fs::path data = addon / (c.data ? c.data : "Data.lua");
    if (c.data) spit(data, "old");
    const fs::path src = prefix.root() / "src.lua";
    spit(src, kSample);
    const auto r = sync_talent_data(wow.string(), src.string());
    if (!c.found) {
      ASSERT_FALSE(r.ok()) << c.addon;
      EXPECT_EQ(r.error(),
                "Orvane Keltor Talents addon not found in Interface/AddOns. Install the addon "
                "first.");
      EXPECT_TRUE(fs::is_empty(addon)) << c.addon;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.addon << ": " << r.error();
    EXPECT_EQ(r->paths, std::vector<std::string>{data.string()}) << c.addon;
    EXPECT_EQ(read_file(data), kSample + kVersionLine) << c.addon;
    // The one folder and the one file, as the disk spells them.
    for (fs::path at = addon; at != wow; at = at.parent_path()) {
      EXPECT_EQ(std::distance(fs::directory_iterator(at.parent_path()), {}),
                at.parent_path() == wow ? 2 : 1)
          << at;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(addon), {}), 1) << c.addon;
  }
}

TEST_F(GameFolder, LocalSourcesAndTheMarkerWindow) {
  auto at = [](size_t pos, size_t total) {
    std::string s(total, ' ');
    s.replace(pos, 21, "OrvaneKeltorTalentsDB");
    return s;
  };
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
      EXPECT_FALSE(fs::exists(data_file)) << c.name;
    }
  }
}

TEST_F(GameFolder, SourcesThatAreNotAddressesAreReadAsFiles) {
  for (std::string source : {"HTTPS://127.0.0.1/latest.lua", "Http://x", "/no/such/file"}) {
    EXPECT_EQ(sync_talent_data(wow.string(), source).error(),
              "read " + source + ": No such file or directory (os error 2)");
  }
  EXPECT_EQ(sync_talent_data(wow.string(), root.string()).error(),
            "read " + root.string() + ": Is a directory (os error 21)");
}

class ServedGameFolder : public GameFolder {
 protected:
  void SetUp() override {
    GameFolder::SetUp();
    auto& s = srv.server;
    s.Get("/latest.lua", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kSample, "text/plain");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(kSample, "text/plain");
    });
    s.Get("/odd", [](const httplib::Request&, httplib::Response& res) {
      res.status = 599;
      res.set_content(kSample, "text/plain");
    });
    s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) return res.set_content(kSample, "text/plain");
      res.status = 302;
      res.set_header("Location", "/hop/" + std::to_string(n - 1));
    });
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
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
      EXPECT_EQ(read_file(data_file), "previous") << c.source;
    }
    EXPECT_TRUE(strays().empty()) << c.source;
  }
}

TEST_F(GameFolder, ReadOnlyDataFileIsRefusedAndKept) {
  fs::path src = root / "src.lua";
  spit(src, kSample);
  spit(data_file, "previous");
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
      if (::chown(data_file.c_str(), nobody, nobody) != 0) return 90;
      fs::permissions(addon, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
      if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) return 91;
    } else {
      fs::permissions(addon, fs::perms::owner_read | fs::perms::owner_exec);
    }
    auto r = sync_talent_data(wow.string(), src.string());
    return r.ok() ? 0 : 1;
  });
  fs::permissions(addon, fs::perms::owner_all);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(data_file), kSample + kVersionLine);
  EXPECT_TRUE(strays().empty());
}

TEST_F(GameFolder, WriteFailingMidwayLeavesThePreviousFileWhole) {
  fs::path src = root / "src.lua";
  std::string big = kSample + std::string(64 * 1024, '-');
  spit(src, big);
  spit(data_file, "previous");
  int code = in_child([&] {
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
  for (const auto& c : contents) whole |= got == c + kVersionLine;
  EXPECT_TRUE(whole) << "Data.lua holds a mix or a part, " << got.size() << " bytes";
  EXPECT_TRUE(strays().empty());
}

TEST_F(GameFolder, LinkedDataFileKeepsItsLinkAndMode) {
  fs::path real = root / "real-Data.lua";
  spit(real, "previous");
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(real, data_file);
  fs::path src = root / "src.lua";
  spit(src, kSample);
  auto r = sync_talent_data(wow.string(), src.string());
  ASSERT_TRUE(r.ok()) << r.error();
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
    fs::remove(data_file);
    fs::remove(c.target);
    if (c.exists) spit(c.target, "previous");
    fs::create_symlink(c.link, data_file);
    auto r = sync_talent_data(wow.string(), src.string());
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
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  fs::path src = root / "src.lua";
  spit(src, kSample + std::string(1 << 20, '-'));
  // A local source is taken whole, so its space is asked for first; a chunked answer gives no
  // size, so the disk fills while writing.
  for (const std::string& source : {src.string(), srv.url("/chunked")}) {
    SCOPED_TRACE(source);
    int code = in_child([&] {
      if (::unshare(CLONE_NEWNS) != 0) return 90;
      if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 91;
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

}  // namespace
}  // namespace tessarine::core
