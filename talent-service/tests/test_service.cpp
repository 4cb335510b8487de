// The service's contract, against the real executable on a copy of the sample data; and the
// application's sync and talent client once against it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "lib/commands.h"
#include "lua_check.h"
#include "service_process.h"

namespace talent_service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::run_lua;
using testing::ServiceProcess;

// If the file cannot be opened, the result is an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    // Any leftover directory from an earlier run with the same pid and test name is removed. The
    // sample data is copied so that tests can edit and delete sources without touching the
    // originals.
    dir = fs::temp_directory_path() /
          ("talent-service-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    data = dir / "data";
    fs::copy(TALENT_SERVICE_SAMPLE_DATA, data);
    ASSERT_TRUE(
        service.start({"--port", "0", "--data", data.string(), "--rebuild-delay-ms", "300"}))
        << service.log;
    http = std::make_unique<httplib::Client>("127.0.0.1", service.port);
    http->set_read_timeout(10, 0);
    http->set_url_encode(false);  // the targets below are sent as written
  }
  void TearDown() override {
    EXPECT_EQ(service.stop(), 0);
    fs::remove_all(dir);
  }

  json status() {
    auto res = http->Get("/api/talents/status");
    EXPECT_TRUE(res && res->status == 200);
    // Parsing without exceptions turns a bad body into a discarded value, and no response gives
    // null. Callers check is_object or read fields.
    return res ? json::parse(res->body, nullptr, false) : json();
  }
  // Polls until the running rebuild has ended; bounded.
  json settled() {
    for (int i = 0; i < 200; ++i) {
      json s = status();
      if (s.is_object() && !s.value("building", true)) return s;
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "rebuild did not end";
    // After the failure is recorded, one more status is still returned so the caller can go on.
    return status();
  }
  std::string latest() {
    auto res = http->Get("/api/talents/latest.lua");
    EXPECT_TRUE(res && res->status == 200);
    return res ? res->body : "";
  }
  // Only the first occurrence is replaced. A failed ASSERT here ends only this helper, not the
  // calling test.
  void edit_source(const std::string& file, const std::string& from, const std::string& to) {
    std::string text = slurp(data / file);
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), to);
    std::ofstream(data / file, std::ios::binary | std::ios::trunc) << text;
  }

  fs::path dir, data;
  ServiceProcess service;
  std::unique_ptr<httplib::Client> http;
};

TEST_F(Service, PublishesLoadableDataAndItsStatus) {
  json s = status();
  ASSERT_TRUE(s.is_object());
  EXPECT_GT(s["generatedAt"].get<int64_t>(), 0);
  EXPECT_FALSE(s.contains("error"));
  std::string doc = latest();
  // The table name must appear within the first 512 bytes of the document.
  EXPECT_NE(doc.substr(0, 512).find("OrvaneKeltorTalentsDB"), std::string::npos);
  // The document is written to disk because run_lua loads a file.
  std::ofstream(dir / "latest.lua", std::ios::binary) << doc;
  auto run = run_lua(dir, testing::kCountScript, dir / "latest.lua");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out, "40 960 " + std::to_string(s["generatedAt"].get<int64_t>()) + " nil");
}

TEST_F(Service, RefreshPublishesNewDataWithAGreaterTime) {
  int64_t before = status()["generatedAt"];
  auto count = [](const std::string& doc, const std::string& text) {
    int n = 0;
    // Searching from at + 1 also counts overlapping matches.
    for (size_t at = doc.find(text); at != std::string::npos; at = doc.find(text, at + 1)) ++n;
    return n;
  };
  std::string player = "Delli-Silvermoon";  // first entry of the first specialisation
  int old_count = count(latest(), player);
  // The replacement is in JSON source form, so the parsed player holds a quote and "]]", which the
  // document must quote in Lua.
  edit_source("death-knight_blood.json", player, R"(Refreshed \"]] -Player)");  // JSON-escaped
  // "+" and %3A stand for the space and the colon. URL encoding is off, so they are sent as
  // written.
  auto res = http->Get("/api/talents/refresh?spec=Death+Knight%3ABlood");
  ASSERT_TRUE(res);
  // 202 means the rebuild was accepted and still runs after the answer.
  EXPECT_EQ(res->status, 202) << res->body;
  // One rebuild at a time.
  auto again = http->Get("/api/talents/refresh?spec=Mage%3AFire");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409);
  EXPECT_FALSE(again->body.empty());

  json s = settled();
  EXPECT_GT(s["generatedAt"].get<int64_t>(), before);
  EXPECT_FALSE(s.contains("error"));
  std::string doc = latest();
  EXPECT_NE(doc.find(R"(player = "Refreshed \"]] -Player")"), std::string::npos);
  // Only the first occurrence in the source was replaced, so the document holds exactly one copy
  // fewer.
  EXPECT_EQ(count(doc, player), old_count - 1);
}

TEST_F(Service, RefusedRefreshesSayWhy) {
  // A missing source and a directory in a source's place give the two 503 cases, whose messages
  // end with the system's error text.
  fs::remove(data / "mage_fire.json");
  fs::remove(data / "mage_frost.json");
  fs::create_directory(data / "mage_frost.json");
  struct Case {
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"/api/talents/refresh?spec=Mage%3AFlame", 404, "Unknown specialisation: \"Mage:Flame\""},
      {"/api/talents/refresh?spec=", 404, "Unknown specialisation: \"\""},
      {"/api/talents/refresh", 400, "Missing spec."},
      {"/api/talents/refresh?spec=Mage%3AFire", 503,
       "Cannot read the statistics for Mage:Fire: mage_fire.json: No such file or directory"},
      {"/api/talents/refresh?spec=Mage%3AFrost", 503,
       "Cannot read the statistics for Mage:Frost: mage_frost.json: Is a directory"},
  };
  for (const auto& c : cases) {
    auto res = http->Get(c.target);
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->status, c.status) << c.target;
    EXPECT_EQ(res->body, c.body) << c.target;
  }
  // None of the refused requests started a rebuild.
  EXPECT_FALSE(status().value("building", true));
}

TEST_F(Service, FailedRebuildReportsAnErrorAndKeepsThePublication) {
  json first = status();
  std::string doc = latest();
  // "boss" is a number here, so the parse fails on bosses[0].boss.
  std::ofstream(data / "mage_arcane.json", std::ios::trunc) << "{\"bosses\": [ {\"boss\": 1} ] }";
  auto res = http->Get("/api/talents/refresh?spec=Mage%3AArcane");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 202);
  json s = settled();
  EXPECT_EQ(s.value("error", ""), "Rebuild of Mage:Arcane failed: bosses[0].boss is not a text");
  // A failed rebuild leaves the earlier publication and its time in place.
  EXPECT_EQ(s["generatedAt"], first["generatedAt"]);
  EXPECT_EQ(latest(), doc);

  // The next accepted refresh clears the error; its success publishes.
  fs::copy_file(fs::path(TALENT_SERVICE_SAMPLE_DATA) / "mage_arcane.json",
                data / "mage_arcane.json", fs::copy_options::overwrite_existing);
  res = http->Get("/api/talents/refresh?spec=Mage%3AArcane");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 202);
  // The error is cleared as soon as the refresh is accepted, before the rebuild ends.
  EXPECT_FALSE(status().contains("error"));
  s = settled();
  EXPECT_FALSE(s.contains("error"));
  EXPECT_GT(s["generatedAt"].get<int64_t>(), first["generatedAt"].get<int64_t>());
}

TEST_F(Service, ReadersNeverSeeHalfADocument) {
  std::atomic<bool> done = false;
  std::atomic<int> bad = 0, reads = 0;
  // The reader checks the document's first and last bytes on every read. A cut or mixed document
  // would miss one of them.
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", service.port);
    c.set_url_encode(false);
    while (!done) {
      auto res = c.Get("/api/talents/latest.lua");
      if (!res || res->status != 200 || !res->body.starts_with("OrvaneKeltorTalentsDB = {") ||
          !res->body.ends_with("} end)()\n"))
        ++bad;
      ++reads;
    }
  });
  for (const char* spec : {"Druid%3AFeral", "Monk%3AMistweaver", "Warrior%3AFury"}) {
    auto res = http->Get(std::string("/api/talents/refresh?spec=") + spec);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 202);
    // Each rebuild is waited out before the next refresh, since a refresh during a rebuild is
    // refused with 409.
    settled();
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  // At least one read must have happened, or the zero count of bad reads would prove nothing.
  EXPECT_GT(reads.load(), 0);
}

TEST_F(Service, TheApplicationSyncsAndRefreshesAgainstIt) {
  // The talent client: status, refresh, then a status with a greater publication time.
  auto first = tessarine::core::fetch_talent_status(service.base());
  ASSERT_TRUE(first.ok()) << first.error();
  int64_t before = json::parse(*first)["generatedAt"];
  auto refresh = tessarine::core::request_spec_refresh(service.base(), "Hunter:Beast Mastery");
  ASSERT_TRUE(refresh.ok()) << refresh.error();
  EXPECT_EQ(*refresh, "Rebuild of Hunter:Beast Mastery started.");
  EXPECT_EQ(tessarine::core::request_spec_refresh(service.base(), "Hunter:Beast").error(),
            "HTTP 404 Not Found Unknown specialisation: \"Hunter:Beast\"");
  settled();
  auto after = tessarine::core::fetch_talent_status(service.base());
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_GT(json::parse(*after)["generatedAt"].get<int64_t>(), before);

  // sync from latest.lua into a game folder; the file loads with the version stamped.
  fs::path wow = dir / "wow";
  fs::create_directories(wow / "WTF");
  fs::create_directories(wow / "Interface" / "AddOns" / "OrvaneKeltorTalents");
  auto r = tessarine::core::sync_talent_data(wow.string(), service.base() + "latest.lua");
  ASSERT_TRUE(r.ok()) << r.error();
  fs::path file = wow / "Interface" / "AddOns" / "OrvaneKeltorTalents" / "Data.lua";
  // The size on disk must equal the byte count the sync reports.
  EXPECT_EQ(fs::file_size(file), r->bytes);
  auto run = run_lua(dir, testing::kCountScript, file);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(run.out.starts_with("40 960 ")) << run.out;
  // The last value, nil for the document as the service serves it, is here the version the sync
  // stamped into the file.
  EXPECT_TRUE(run.out.ends_with(" 0.4.0")) << run.out;
}

}  // namespace
}  // namespace talent_service
