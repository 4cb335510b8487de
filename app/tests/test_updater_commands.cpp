// check_update and install_update against a local update server, with packages signed by the
// real minisign tool under a key made for this run.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sched.h>
#include <sodium.h>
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
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/raw_server.h"
#include "fixtures/tls/test_ca.h"
#include "lib/commands.h"
#include "manifest/manifest.h"
#include "shell/app_handle.h"
#include "shell/ipc.h"
#include "shell/updater/minisign.h"
#include "shell/updater/plugin.h"
#include "shell/updater/replace_executable.h"
#include "shell/updater/update_files.h"
#include "shell/updater/updater.h"
#include "test_files.h"

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::in_child;

// Reads the whole file as bytes. A file that cannot be opened gives an empty vector, because the
// stream iterator starts at its end.
std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Truncates any existing file, so the stale-file cases below can plant the same names again on
// every pass.
void write_file(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
std::vector<uint8_t> to_bytes(std::string_view s) {
  return {s.begin(), s.end()};
}
// The encoded length from libsodium counts a terminating NUL. For 3 bytes it is 5, four characters
// and the NUL, and the NUL is popped so the string holds just the four characters.
std::string base64(const std::vector<uint8_t>& b) {
  std::string out(sodium_base64_encoded_len(b.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), b.data(), b.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// A minisign key pair without a password, made with the real tool.
class MinisignKey {
 public:
  // -W makes a key pair with no password, so signing needs no input, and -f overwrites. Both files
  // live in this object's own temporary folder.
  MinisignKey() {
    const std::string cmd = "minisign -G -W -f -p '" + (dir_ / "key.pub").string() + "' -s '" +
                            (dir_ / "key.sec").string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "minisign -G failed";
  }

  // The public-key file's text in Base64, as the updater settings hold it.
  std::string pubkey() const { return base64(read_file(dir_ / "key.pub")); }

  // The .minisig file's text in Base64; `legacy` signs the plain message instead of its hash.
  std::string sign(const std::vector<uint8_t>& data, bool legacy = false) const {
    // Every call reuses the same package path, so its .minisig is overwritten and only the latest
    // signature is read back.
    const fs::path file = dir_ / "package";
    write_file(file, data);
    const std::string cmd = std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" +
                            (dir_ / "key.sec").string() + "' -m '" + file.string() + "' -x '" +
                            file.string() + ".minisig' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "minisign -S failed";
    return base64(read_file(file.string() + ".minisig"));
  }

 private:
  testing::TempDir temp_{"tessarine-updater"};
  // Must stay declared after temp_: members are initialised in declaration order and this one
  // reads temp_'s path.
  const fs::path dir_ = temp_.path();
};

// The update server: an update manifest and the package routes of the cases below.
class UpdateServer {
 public:
  UpdateServer() : UpdateServer(nullptr) {}
  // Over TLS, with the test authority's server certificate.
  explicit UpdateServer(const testing::TestCa* tls) {
    if (tls) {
      // With a test authority the server speaks TLS and url() gives https addresses. Without one
      // it is plain HTTP.
      http_ =
          std::make_unique<httplib::SSLServer>(tls->cert_file().c_str(), tls->key_file().c_str());
      scheme_ = "https";
    } else {
      http_ = std::make_unique<httplib::Server>();
    }
    // Status and body are read under m_, so a set_manifest from the test thread applies to the
    // next request.
    http_->Get("/update.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(m_);
      res.status = manifest_status_;
      res.set_content(manifest_, "application/json");
    });
    // Both this route and /failing.json always fail, one with a body that is not JSON and one with
    // status 500, so endpoint fallback can be tested.
    http_->Get("/broken.json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{not json", "application/json");
    });
    http_->Get("/failing.json", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("{}", "application/json");
    });
    // Only package routes call log_request, so package_requests counts download attempts and never
    // manifest fetches or redirects.
    http_->Get("/package", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m_);
      log_request(req);
      res.set_content(reinterpret_cast<const char*>(package_.data()), package_.size(),
                      "application/octet-stream");
    });
    http_->Get("/package-404", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m_);
      log_request(req);
      res.status = 404;
      res.set_content("no such package", "text/plain");
    });
    // Ten bytes in chunks of 3, 5 and 2, apart in time so that they arrive apart.
    http_->Get("/package-3-5-2", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(m_);
        log_request(req);
      }
      res.set_content_provider(
          10, "application/octet-stream", [this](size_t, size_t, httplib::DataSink& sink) {
            // The provider ignores its offset and writes all 10 bytes in one call: 3, a 150 ms
            // pause, 5, a pause, then 2. The pauses make the client see three separate arrivals,
            // 3, 8 and 10 bytes in all.
            const auto body = package();
            const size_t parts[] = {3, 5, 2};
            size_t at = 0;
            for (const size_t n : parts) {
              if (at > 0) std::this_thread::sleep_for(150ms);
              if (!sink.write(reinterpret_cast<const char*>(body.data()) + at, n)) return false;
              at += n;
            }
            return true;
          });
    });
    // No Content-Length: a chunked body.
    http_->Get("/package-chunked", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(m_);
        log_request(req);
      }
      // With no length given, each call sends at most 4096 bytes from offset and calls done() once
      // the end is reached. For 10000 bytes that is 4096, 4096 and 1808. An empty package hits
      // done() on the first call.
      res.set_chunked_content_provider(
          "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
            const auto body = package();
            const size_t n = std::min<size_t>(4096, body.size() - offset);
            sink.write(reinterpret_cast<const char*>(body.data()) + offset, n);
            if (offset + n == body.size()) sink.done();
            return true;
          });
    });
    // Announces the whole package, sends 4 bytes and drops the connection.
    http_->Get("/package-cut", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(m_);
        log_request(req);
      }
      res.set_content_provider(package().size(), "application/octet-stream",
                               [this](size_t, size_t, httplib::DataSink& sink) {
                                 // Four bytes of the announced length are sent, and then returning
                                 // false aborts the response, so the client's body breaks off.
                                 const auto body = package();
                                 sink.write(reinterpret_cast<const char*>(body.data()), 4);
                                 std::this_thread::sleep_for(100ms);
                                 return false;
                               });
    });
    // Sends whatever set_redirect() names.
    http_->Get("/redirect", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(m_);
      res.status = 302;
      res.set_header("Location", redirect_to_);
    });
    // A body without a length that never ends.
    http_->Get("/package-endless", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(m_);
        log_request(req);
      }
      res.set_chunked_content_provider("application/octet-stream",
                                       [](size_t, httplib::DataSink& sink) {
                                         // 1 MiB blocks with done() never called: the body only
                                         // ends when the client stops reading.
                                         static const std::string block(1 << 20, 'x');
                                         return sink.write(block.data(), block.size());
                                       });
    });
    // Binds to a free loopback port. port_ is what url() reports.
    port_ = http_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_->listen_after_bind(); });
    // A stop() before the loop runs is lost and the join would hang: wait for it to run.
    for (int i = 0; i < 5000 && !http_->is_running(); ++i) std::this_thread::sleep_for(1ms);
  }
  // stop() ends the listen loop on thread_, and only then can the join return.
  ~UpdateServer() {
    http_->stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  void set_manifest(const json& doc, int status = 200) {
    std::lock_guard lock(m_);
    manifest_ = doc.dump();
    manifest_status_ = status;
  }
  void set_redirect(std::string to) {
    std::lock_guard lock(m_);
    redirect_to_ = std::move(to);
  }
  void set_package(std::vector<uint8_t> bytes) {
    std::lock_guard lock(m_);
    package_ = std::move(bytes);
  }
  // Returns a copy under the lock, so a provider running on the server thread works on a snapshot
  // even if set_package runs at the same time.
  std::vector<uint8_t> package() {
    std::lock_guard lock(m_);
    return package_;
  }
  size_t package_requests() {
    std::lock_guard lock(m_);
    return requests_.size();
  }
  // Headers of the most recent package request, or an empty set when there has been none.
  httplib::Headers last_package_headers() {
    std::lock_guard lock(m_);
    return requests_.empty() ? httplib::Headers() : requests_.back();
  }

 private:
  // Callers must already hold m_.
  void log_request(const httplib::Request& req) { requests_.push_back(req.headers); }

  // Holds either server kind through the base type, since SSLServer derives from Server.
  std::unique_ptr<httplib::Server> http_;
  std::string scheme_ = "http";
  std::string redirect_to_;
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::string manifest_ = "{}";
  int manifest_status_ = 200;
  std::vector<uint8_t> package_;
  std::vector<httplib::Headers> requests_;
};

// Thrown by the fake restart: the real one never returns.
struct RestartRequested {};

class FakeApp : public shell::AppHandle {
 public:
  FakeApp(json updater_settings, fs::path executable)
      : manifest_{.settings = {},
                  .assets = nullptr,
                  .default_window_icon = std::nullopt,
                  .app_icon = std::nullopt,
                  .package = {},
                  .authority = manifest::runtime_authority_new({}, {}),
                  .bridge_scripts = std::nullopt} {
    manifest_.settings.plugins["updater"] = std::move(updater_settings);
    manifest_.package.version = manifest::parse_semver("0.4.0").value();
    plugin_.executable_path = std::move(executable);
  }
  const manifest::AppManifest& manifest() const override { return manifest_; }
  // Locked because the command may emit from another thread. Tests read events without the lock,
  // and only after the command has returned.
  bool emit(const std::string& event, const json& payload) override {
    std::lock_guard lock(m_);
    events.push_back({event, payload.dump()});
    return emit_succeeds;
  }
  // The real restart never returns. Throwing lets run_install unwind out of install_update at that
  // point and report that a restart happened.
  [[noreturn]] void restart() override {
    restarts++;
    throw RestartRequested{};
  }
  const shell::UpdaterPlugin* updater_plugin() const override { return &plugin_; }

  // Public so tests can set headers, ca_file and max_package_bytes on the plugin before running a
  // command.
  shell::UpdaterPlugin plugin_;
  std::mutex m_;
  std::vector<std::pair<std::string, std::string>> events;
  bool emit_succeeds = true;
  int restarts = 0;

 private:
  manifest::AppManifest manifest_;
};

// answered stays false unless the resolver was called, so a command that never answers can be told
// apart from an empty answer.
struct Answer {
  bool answered = false;
  bool ok = false;
  std::string text;
};

Answer run_check(const std::shared_ptr<FakeApp>& app) {
  auto answer = std::make_shared<Answer>();
  // The resolver owns a shared_ptr to the answer, so it can write there even if it outlives this
  // call. The answer is read as soon as check_update returns.
  shell::InvokeResolver resolver([answer](bool ok, std::string text) {
    *answer = {true, ok, std::move(text)};
  });
  core::check_update(app, resolver);
  return *answer;
}

// The answer, or none when the command restarted the program instead.
std::optional<Answer> run_install(const std::shared_ptr<FakeApp>& app) {
  auto answer = std::make_shared<Answer>();
  shell::InvokeResolver resolver([answer](bool ok, std::string text) {
    *answer = {true, ok, std::move(text)};
  });
  try {
    // A restart must come instead of an answer. An answer given before the throw fails the test.
    core::install_update(app, resolver);
  } catch (const RestartRequested&) {
    EXPECT_FALSE(answer->answered);
    return std::nullopt;
  }
  return *answer;
}

// Rejection texts come back JSON-encoded as a string, so an expected message is quoted and escaped
// the same way before comparing.
std::string rejection(const std::string& text) {
  return json(text).dump();
}

class UpdateCommands : public ::testing::Test {
 protected:
  // sodium_init must come before the Base64 helpers. The keys are made once and shared by every
  // test in the suite. other_key_ signs with a key that the settings do not trust.
  static void SetUpTestSuite() {
    ASSERT_GE(sodium_init(), 0);
    key_ = new MinisignKey();
    other_key_ = new MinisignKey();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
  }

  // Each test starts from a fresh executable holding /bin/true. /bin/false is the update, and the
  // two must differ or a replacement could not be seen.
  void SetUp() override {
    executable_ = dir_ / "tessarine";
    fs::copy_file("/bin/true", executable_);
    old_program_ = read_file(executable_);
    new_program_ = read_file("/bin/false");
    ASSERT_NE(old_program_, new_program_);
  }

  // dangerousInsecureTransportProtocol lets the plain-HTTP fixture serve as an endpoint. The
  // settings-failure cases show that without it an http endpoint is refused.
  json settings(std::vector<std::string> endpoints = {}) const {
    if (endpoints.empty()) endpoints = {server_.url("/update.json")};
    return {{"endpoints", endpoints},
            {"pubkey", key_->pubkey()},
            {"windows", {{"installMode", "passive"}}},
            {"dangerousInsecureTransportProtocol", true}};
  }
  std::shared_ptr<FakeApp> app() { return std::make_shared<FakeApp>(settings(), executable_); }

  // Announces `version` with the package at `path`, signed for what the server now serves.
  void announce(const std::string& version, const std::string& path = "/package",
                std::optional<std::string> notes = "Faster sync.", bool legacy = false) {
    // The signature covers server_.package() at this moment, so set_package must come first.
    // Changing the package afterwards makes the announced signature fail.
    json doc = {
        {"version", version},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", server_.url(path)}, {"signature", key_->sign(server_.package(), legacy)}}}}}};
    // With no notes the field is left out, and the check answers with "notes":"".
    if (notes) doc["notes"] = *notes;
    server_.set_manifest(doc);
  }

  // Every event the command emits must be a progress event. Each payload is parsed so its fields
  // can be compared as numbers.
  std::vector<json> progress(FakeApp& a) {
    std::vector<json> out;
    for (const auto& [name, payload] : a.events) {
      EXPECT_EQ(name, "update-progress");
      out.push_back(json::parse(payload));
    }
    return out;
  }
  // The folder holds only the executable: no temporary file was left behind.
  void expect_only_executable() {
    // Any entry besides the executable, such as a leftover temporary update file, fails this
    // check.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"tessarine"});
  }

  static MinisignKey* key_;
  static MinisignKey* other_key_;
  UpdateServer server_;
  testing::TempDir temp_{"tessarine-updater"};
  const fs::path dir_ = temp_.path();
  fs::path executable_;
  std::vector<uint8_t> old_program_, new_program_;
};
MinisignKey* UpdateCommands::key_ = nullptr;
MinisignKey* UpdateCommands::other_key_ = nullptr;

TEST_F(UpdateCommands, CheckAnnouncesOnlyANewerVersion) {
  struct Case {
    std::string version;
    std::optional<std::string> notes;
    std::string answer;
  };
  // Versions compare by semantic-version rules against the running 0.4.0. A pre-release of 0.4.0
  // is lower and build metadata is ignored, so neither counts. 0.4.1-beta.1 is higher. A leading
  // "v" is dropped from the answer. 0.10.0 beats 0.4.0 because the parts compare as numbers, not
  // as text.
  const std::vector<Case> cases = {
      {"0.3.9", "Old.", "null"},
      {"0.4.0", "Same.", "null"},
      {"0.4.0-rc.2", "Pre-release of the running one.", "null"},
      {"0.4.0+build.7", "Build metadata has no precedence.", "null"},
      {"0.4.1-beta.1", "Beta.", R"({"version":"0.4.1-beta.1","notes":"Beta."})"},
      {"v0.5.0", "Faster sync.", R"({"version":"0.5.0","notes":"Faster sync."})"},
      {"0.10.0", std::nullopt, R"({"version":"0.10.0","notes":""})"},
  };
  server_.set_package(new_program_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    announce(c.version, "/package", c.notes);
    const Answer a = run_check(app());
    ASSERT_TRUE(a.answered);
    EXPECT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, c.answer);
  }
  // A check only reads the manifest. It never asks for the package.
  EXPECT_EQ(server_.package_requests(), 0u);
}

TEST_F(UpdateCommands, InstallWithNothingNewerDownloadsNothing) {
  server_.set_package(new_program_);
  for (const char* version : {"0.3.0", "0.4.0"}) {
    SCOPED_TRACE(version);
    announce(version);
    auto a = app();
    const auto answer = run_install(a);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->text, rejection("No update available."));
    EXPECT_TRUE(a->events.empty());
    EXPECT_EQ(a->restarts, 0);
  }
  EXPECT_EQ(server_.package_requests(), 0u);
  EXPECT_EQ(read_file(executable_), old_program_);
}

// install fetches the manifest again instead of trusting the earlier check, so an update withdrawn
// in between downloads nothing.
TEST_F(UpdateCommands, UpdateWithdrawnBetweenCheckAndInstall) {
  server_.set_package(new_program_);
  announce("0.5.0");
  EXPECT_EQ(run_check(app()).text, R"({"version":"0.5.0","notes":"Faster sync."})");
  announce("0.4.0");
  const auto answer = run_install(app());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->text, rejection("No update available."));
  EXPECT_EQ(server_.package_requests(), 0u);
}

TEST_F(UpdateCommands, InstallReplacesTheExecutableAndRestarts) {
  // The executable is reset on each pass, so both signature forms install from the same starting
  // file.
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    fs::remove(executable_);
    fs::copy_file("/bin/true", executable_);
    server_.set_package(new_program_);
    announce("0.5.0", "/package", "Faster sync.", legacy);
    auto a = app();
    a->emit_succeeds = false;  // nobody listening: the install goes on
    const auto answer = run_install(a);
    // No answer means the command reached restart(). If one arrived, its text is printed.
    EXPECT_FALSE(answer.has_value()) << answer->text;
    EXPECT_EQ(a->restarts, 1);
    EXPECT_EQ(read_file(executable_), new_program_);
    struct stat st {};
    ASSERT_EQ(::stat(executable_.c_str(), &st), 0);
    // The new file carries 0755 because the copied /bin/true had it, as the permission-bit test
    // below shows.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    expect_only_executable();

    const auto events = progress(*a);
    ASSERT_FALSE(events.empty());
    uint64_t before = 0;
    // The downloaded count rises strictly with each event and reaches the full size. total is the
    // Content-Length on every event.
    for (const auto& e : events) {
      EXPECT_GT(e["downloaded"].get<uint64_t>(), before);
      before = e["downloaded"].get<uint64_t>();
      EXPECT_EQ(e["total"], new_program_.size());
    }
    EXPECT_EQ(before, new_program_.size());
    // The payload must begin with the downloaded key, so the field order matters to listeners.
    EXPECT_EQ(a->events.front().second.rfind("{\"downloaded\":", 0), 0u);
  }
  // The new program runs.
  EXPECT_NE(std::system(("'" + executable_.string() + "'").c_str()), 0);

  // Headers of the last download: the default Accept asks for raw bytes and the User-Agent carries
  // the running version.
  const auto headers = server_.last_package_headers();
  auto header = [&](const char* name) {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  };
  EXPECT_EQ(header("Accept"), "application/octet-stream");
  EXPECT_EQ(header("User-Agent"), "tessarine-updater/0.4.0");
}

TEST_F(UpdateCommands, ConfiguredAcceptHeaderIsKept) {
  server_.set_package(new_program_);
  announce("0.5.0");
  auto a = app();
  // A configured accept header in lower case replaces the default instead of being sent next to
  // it, so Accept appears exactly once.
  a->plugin_.headers = {{"accept", "application/x-tessarine"}};
  EXPECT_FALSE(run_install(a).has_value());
  auto headers = server_.last_package_headers();
  EXPECT_EQ(headers.count("Accept"), 1u);
  EXPECT_EQ(headers.find("Accept")->second, "application/x-tessarine");
}

TEST_F(UpdateCommands, ChunksOfThreeFiveTwoGiveThreeEvents) {
  server_.set_package(to_bytes("0123456789"));
  announce("0.5.0", "/package-3-5-2");
  auto a = app();
  const auto answer = run_install(a);
  ASSERT_TRUE(answer.has_value());
  // Signed and whole, but ten bytes are no program.
  EXPECT_EQ(answer->text, rejection("invalid updater binary format"));
  std::vector<std::string> payloads;
  for (const auto& [name, payload] : a->events) payloads.push_back(payload);
  // Progress is cumulative per arrival: 3, then 3+5=8, then 8+2=10, each against a total of 10.
  EXPECT_EQ(payloads, (std::vector<std::string>{R"({"downloaded":3,"total":10})",
                                                R"({"downloaded":8,"total":10})",
                                                R"({"downloaded":10,"total":10})"}));
  // The signature check passed but the binary check did not, so the executable is untouched and no
  // temporary file remains.
  EXPECT_EQ(read_file(executable_), old_program_);
  expect_only_executable();
}

TEST_F(UpdateCommands, NoContentLengthGivesNullTotals) {
  std::vector<uint8_t> big = new_program_;
  server_.set_package(big);
  announce("0.5.0", "/package-chunked");
  auto a = app();
  EXPECT_FALSE(run_install(a).has_value());
  const auto events = progress(*a);
  // A chunked body carries no total, so every event has null there. The last downloaded count
  // still equals the package size.
  ASSERT_GE(events.size(), 2u);
  for (const auto& e : events) EXPECT_TRUE(e["total"].is_null()) << e.dump();
  EXPECT_EQ(events.back()["downloaded"], big.size());
  EXPECT_EQ(read_file(executable_), new_program_);
}

TEST_F(UpdateCommands, NotFoundFailsBeforeAnyEvent) {
  server_.set_package(new_program_);
  announce("0.5.0", "/package-404");
  auto a = app();
  const auto answer = run_install(a);
  ASSERT_TRUE(answer.has_value());
  // A failing status is refused before any body is read: no progress events, exactly one request.
  EXPECT_EQ(answer->text, rejection("`Download request failed with status: 404 Not Found`"));
  EXPECT_TRUE(a->events.empty());
  EXPECT_EQ(server_.package_requests(), 1u);
  EXPECT_EQ(read_file(executable_), old_program_);
}

TEST_F(UpdateCommands, ConnectionCutMidBody) {
  server_.set_package(new_program_);
  announce("0.5.0", "/package-cut");
  auto a = app();
  const auto answer = run_install(a);
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->ok);
  // The HTTP client's own text for a body that broke off.
  const std::string text = json::parse(answer->text).get<std::string>();
  // Only the start of the client's message is fixed, since its tail may vary.
  EXPECT_EQ(text.rfind("request or response body error", 0), 0u) << text;
  const auto events = progress(*a);
  // The 4 bytes that arrived before the cut give exactly one progress event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["downloaded"], 4);
  EXPECT_EQ(a->restarts, 0);
  EXPECT_EQ(read_file(executable_), old_program_);
  expect_only_executable();
}

TEST_F(UpdateCommands, RefusedSignaturesWriteNothing) {
  const std::vector<uint8_t> tampered = [&] {
    // Flipping the lowest bit of the middle byte keeps the size but breaks the signature.
    auto t = new_program_;
    t[t.size() / 2] ^= 0x01;
    return t;
  }();
  // The signature file with its trusted comment changed after signing.
  const std::string forged_comment = [&] {
    // The decoded .minisig is assumed to fit in 4096 bytes. "\ntrusted comment: " is 18
    // characters, so the 'x' goes right after that prefix, inside the comment text, and the file
    // is then encoded again.
    std::vector<uint8_t> raw(4096);
    size_t len = 0;
    const std::string sig = key_->sign(new_program_);
    sodium_base642bin(raw.data(), raw.size(), sig.data(), sig.size(), nullptr, &len, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    std::string text(raw.begin(), raw.begin() + static_cast<long>(len));
    const size_t at = text.find("\ntrusted comment: ") + 18;
    text.insert(at, "x");
    return base64(to_bytes(text));
  }();
  struct Case {
    const char* name;
    std::vector<uint8_t> served;
    std::string signature;
    std::string error;
  };
  // An empty error means the message has a variable tail, so only its start is checked below: the
  // key id for another key, or the parse failure for a file that is no signature.
  const std::vector<Case> cases = {
      {"tampered package", tampered, key_->sign(new_program_),
       "The update's signature does not match the downloaded package."},
      {"tampered package, legacy signature", tampered, key_->sign(new_program_, true),
       "The update's signature does not match the downloaded package."},
      {"another key", new_program_, other_key_->sign(new_program_), ""},
      {"not Base64", new_program_, "this is *not* Base64!",
       "The update's signature is not valid Base64."},
      {"Base64 of no signature file", new_program_, base64(to_bytes("hello\n")), ""},
      {"forged trusted comment", new_program_, forged_comment,
       "The update's signature has a trusted comment that its global signature does not cover."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.set_package(c.served);
    server_.set_manifest(
        {{"version", "0.5.0"},
         {"platforms",
          {{"linux-x86_64", {{"url", server_.url("/package")}, {"signature", c.signature}}}}}});
    auto a = app();
    const auto answer = run_install(a);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    const std::string text = json::parse(answer->text).get<std::string>();
    if (!c.error.empty()) {
      EXPECT_EQ(text, c.error);
    } else if (std::string(c.name) == "another key") {
      EXPECT_EQ(text.rfind("The update's signature was made with key ", 0), 0u) << text;
    } else {
      EXPECT_EQ(text.rfind("The update's signature is not a minisign signature", 0), 0u) << text;
    }
    // Every refusal here comes after the download, so progress events exist, yet the executable
    // and the folder stay as they were.
    EXPECT_FALSE(progress(*a).empty());  // downloaded, then refused
    EXPECT_EQ(a->restarts, 0);
    EXPECT_EQ(read_file(executable_), old_program_);
    expect_only_executable();
  }
}

// The start of a package whose write never ended.
std::vector<uint8_t> half_written() {
  return {0x7f, 'E', 'L', 'F', 0, 0};
}

// Files left by a write that never ended (a crash, a restart in the middle) go at every check
// and before the next install, whatever the check finds and whether the install gets as far as
// writing or not; nothing else in the folder does, not even a near miss of the name.
TEST_F(UpdateCommands, StaleUpdateFilesGoAtEveryCheck) {
  // From these lists, a stale file is ".tessarine.update-" followed by exactly six letters or
  // digits. The kept names have 5 or 7 characters, an underscore, a space, a dot, another prefix
  // or different case. A symlink or a folder with a matching name is kept too.
  const std::vector<std::string> stale = {".tessarine.update-a1B2c3", ".tessarine.update-000000"};
  const std::vector<std::string> kept = {".other.update-1",
                                         ".tessarine.update-",
                                         ".tessarine.updates",
                                         "notes.txt",
                                         "tessarine",
                                         "tessarine.update-1",
                                         ".tessarine.update-x",
                                         ".tessarine.update-notes.txt",
                                         ".tessarine.update-my backup",
                                         ".tessarine.update-abc12",
                                         ".tessarine.update-abc1234",
                                         ".tessarine.tmp-abc123",
                                         ".tessarine.update-abc12_",
                                         ".Tessarine.update-abc123"};
  struct Case {
    const char* name;
    std::function<void()> serve;
    std::function<void(const std::shared_ptr<FakeApp>&)> run;
  } cases[] = {
      {"a check that finds nothing newer", [&] { announce("0.4.0"); },
       [&](const std::shared_ptr<FakeApp>& a) { EXPECT_EQ(run_check(a).text, "null"); }},
      {"a check that finds an update", [&] { announce("0.5.0"); },
       [&](const std::shared_ptr<FakeApp>& a) { EXPECT_TRUE(run_check(a).ok); }},
      {"a check answered 404", [&] { server_.set_manifest(json::object(), 404); },
       [&](const std::shared_ptr<FakeApp>& a) { EXPECT_FALSE(run_check(a).ok); }},
      {"an install refused for its signature",
       [&] {
         server_.set_manifest({{"version", "0.5.0"},
                               {"platforms",
                                {{"linux-x86_64",
                                  {{"url", server_.url("/package")},
                                   {"signature", other_key_->sign(new_program_)}}}}}});
       },
       [&](const std::shared_ptr<FakeApp>& a) { EXPECT_TRUE(run_install(a).has_value()); }},
      {"an install", [&] { announce("0.5.0"); },
       [&](const std::shared_ptr<FakeApp>& a) { EXPECT_FALSE(run_install(a).has_value()); }},
  };
  server_.set_package(new_program_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Planted again on every pass, since the previous case removed them.
    for (const auto& name : stale) write_file(dir_ / name, half_written());
    // The executable itself is left alone. Only the other kept names are written.
    for (const auto& name : kept)
      if (name != "tessarine") write_file(dir_ / name, to_bytes("mine"));
    // A link or a folder of that name is nothing the updater wrote.
    fs::create_symlink("notes.txt", dir_ / ".tessarine.update-link00");
    fs::create_directory(dir_ / ".tessarine.update-fold00");
    c.serve();
    c.run(app());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    auto expected = kept;
    expected.push_back(".tessarine.update-link00");
    expected.push_back(".tessarine.update-fold00");
    std::sort(expected.begin(), expected.end());
    // Directory order is unspecified, so both lists are sorted before comparing.
    EXPECT_EQ(names, expected);
    // Removed so the next pass can create them again, since creating an existing link or folder
    // throws.
    fs::remove(dir_ / ".tessarine.update-link00");
    fs::remove(dir_ / ".tessarine.update-fold00");
  }
}

// The new program keeps what belongs to the file: its other names and its attributes.
TEST_F(UpdateCommands, InstallKeepsTheExecutablesNamesAndAttributes) {
  struct Case {
    const char* name;
    std::function<std::string()> prepare;  // why the case cannot run here, or empty
    std::function<void()> check;
  } cases[] = {
      {"a second name",
       [&] {
         // The second name must read the new program afterwards, which means the install writes
         // into the existing file. Renaming a new file over the name would leave this link on the
         // old content.
         fs::create_hard_link(executable_, dir_ / "tessarine-stable");
         return std::string();
       },
       [&] {
         EXPECT_EQ(read_file(dir_ / "tessarine-stable"), new_program_);
         fs::remove(dir_ / "tessarine-stable");
       }},
      {"an extended attribute",
       [&] {
         // Some file systems refuse user attributes. The case is then reported as skipped instead
         // of failed.
         if (::setxattr(executable_.c_str(), "user.tessarine.origin", "pkg", 3, 0) != 0)
           return std::string("no user attributes on this file system");
         return std::string();
       },
       [&] {
         char value[8] = {};
         // getxattr returns the value's length, 3 for "pkg".
         EXPECT_EQ(::getxattr(executable_.c_str(), "user.tessarine.origin", value, sizeof value),
                   3);
         EXPECT_STREQ(value, "pkg");
       }},
  };
  server_.set_package(new_program_);
  announce("0.5.0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(executable_);
    fs::copy_file("/bin/true", executable_);
    // A non-empty reason skips the case before anything is installed.
    const std::string why = c.prepare();
    if (!why.empty()) {
      std::cout << "[ skipped  ] " << c.name << ": " << why << "\n";
      continue;
    }
    EXPECT_FALSE(run_install(app()).has_value());
    EXPECT_EQ(read_file(executable_), new_program_);
    c.check();
    expect_only_executable();
  }
}

// Two installs run independently: one that finishes does not take the other's file away.
TEST_F(UpdateCommands, AnInstallLeavesAWriteInFlightAlone) {
  // An open write of another install, with its file planted under a six-character name that the
  // cleanup would otherwise take.
  auto other = shell::UpdateWrite::begin(executable_);
  ASSERT_TRUE(other.ok());
  const fs::path its_file = dir_ / ".tessarine.update-Other1";
  write_file(its_file, half_written());
  server_.set_package(new_program_);
  announce("0.5.0");
  EXPECT_FALSE(run_install(app()).has_value());
  EXPECT_EQ(read_file(executable_), new_program_);
  EXPECT_TRUE(fs::exists(its_file));
}

// Once the restart has begun, the files of writes still going are removed and no write begins,
// so none can outlive the process. The restart is for good: it runs in a child process.
TEST(UpdateFiles, RestartAbandonsWritesInFlight) {
  // The threadsafe style runs the death-test body in a freshly started child process, so the
  // abandon, which is for good, never touches this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child begins a write, plants its file, abandons all writes with a 50 ms wait, then tries a
  // replacement. It prints whether the file went, whether the executable is unchanged and the
  // refusal text, and exits 0 only if the first write began. The expected text escapes its final
  // dot because it is a regular expression.
  EXPECT_EXIT(
      {
        const testing::TempDir temp("tessarine-updater");
        const fs::path& dir = temp.path();
        const fs::path executable = dir / "tessarine";
        fs::copy_file("/bin/true", executable);
        auto stuck = shell::UpdateWrite::begin(executable);
        write_file(dir / ".tessarine.update-Stuck1", half_written());
        shell::abandon_update_writes(std::chrono::milliseconds(50));
        const bool removed = !fs::exists(dir / ".tessarine.update-Stuck1");
        auto late = shell::replace_executable(executable, read_file("/bin/false"));
        const bool unchanged = read_file(executable) == read_file("/bin/true");
        std::fprintf(stderr, "removed %d, unchanged %d, answer %s\n", removed, unchanged,
                     late ? "none" : late.error().display().c_str());
        fs::remove_all(dir);  // _Exit runs no destructor
        std::_Exit(stuck.ok() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "removed 1, unchanged 1, answer The application is restarting to finish another "
      "update\\.");
}

TEST_F(UpdateCommands, EndpointsTriedInTurn) {
  server_.set_package(new_program_);
  announce("0.5.0");
  // The endpoints are tried in order: the first answers 500, the second is not JSON, and the third
  // gives the release.
  auto a =
      std::make_shared<FakeApp>(settings({server_.url("/failing.json"), server_.url("/broken.json"),
                                          server_.url("/update.json")}),
                                executable_);
  EXPECT_EQ(run_check(a).text, R"({"version":"0.5.0","notes":"Faster sync."})");

  // When every endpoint fails, including the closed port 1, only one generic message is returned,
  // not the last error.
  auto none =
      std::make_shared<FakeApp>(settings({server_.url("/failing.json"), server_.url("/broken.json"),
                                          "http://127.0.0.1:1/x.json"}),
                                executable_);
  EXPECT_EQ(run_check(none).text,
            rejection("Could not fetch a valid release JSON from the remote"));

  // A manifest with no version is a parse failure, reported with the missing field's name.
  server_.set_manifest({{"platforms", json::object()}});
  EXPECT_EQ(run_check(app()).text, rejection("invalid update manifest: missing field `version`"));
}

TEST_F(UpdateCommands, PlatformKeys) {
  server_.set_package(new_program_);
  const std::string sig = key_->sign(new_program_);
  // The package kind's key comes before the plain one.
  server_.set_manifest(
      {{"version", "0.5.0"},
       {"platforms",
        {{"linux-x86_64", {{"url", server_.url("/package-404")}, {"signature", sig}}},
         {"linux-x86_64-elf", {{"url", server_.url("/package")}, {"signature", sig}}}}}});
  auto a = app();
  EXPECT_FALSE(run_install(a).has_value());
  EXPECT_EQ(read_file(executable_), new_program_);

  server_.set_manifest(
      {{"version", "0.5.0"},
       {"platforms",
        {{"windows-x86_64", {{"url", server_.url("/package")}, {"signature", sig}}}}}});
  // The updater is built directly to read its key list, so the expected message can be built for
  // whatever machine runs the test.
  auto u = shell::updater_build(*shell::updater_builder_new(settings(), "0.4.0", nullptr));
  ASSERT_TRUE(u.ok());
  const auto keys = shell::updater_platform_keys(*u);
#if defined(__x86_64__)
  EXPECT_EQ(keys, (std::vector<std::string>{"linux-x86_64-elf", "linux-x86_64"}));
#endif
  // Builds the list as ["a", "b"]. Once "[" plus the first key are in, size() exceeds 1, so each
  // later key gets a comma-space before it.
  std::string list = "[";
  for (const auto& k : keys) list += (list.size() > 1 ? ", \"" : "\"") + k + "\"";
  list += "]";
  EXPECT_EQ(run_check(app()).text, rejection("None of the fallback platforms `" + list +
                                             "` were found in the response `platforms` object"));
}

TEST_F(UpdateCommands, SettingsFailuresAnswerTheirText) {
  struct Case {
    json settings;
    std::string error;
  };
  // An http endpoint without the insecure flag is refused, then settings with no endpoints, then
  // settings with no pubkey.
  const std::vector<Case> cases = {
      {{{"endpoints", {server_.url("/update.json")}}, {"pubkey", "x"}},
       "The configured updater endpoint must use a secure protocol like `https`."},
      {{{"pubkey", "x"}}, "Updater does not have any endpoints set."},
      {{{"endpoints", json::array()}}, "invalid updater settings: missing field `pubkey`"},
  };
  for (const auto& c : cases) {
    auto a = std::make_shared<FakeApp>(c.settings, executable_);
    EXPECT_EQ(run_check(a).text, rejection(c.error));
    // install answers with the same settings errors as check, so the answer is dereferenced
    // without a test.
    EXPECT_EQ(run_install(a)->text, rejection(c.error));
  }
}

// The package is the new program plus 256 KiB of zeros, too big for both the 128 KiB file system
// and the size limit below.
TEST_F(UpdateCommands, UpdateFileThatCannotBeWrittenLeavesNothingBehind) {
  std::vector<uint8_t> package = new_program_;
  package.resize(package.size() + (256 << 10), 0);
  server_.set_package(package);
  announce("0.5.0");
  struct Case {
    const char* name;
    bool full_disk;  // else a file-size limit
    std::string ending;
  } cases[] = {
      {"file-size limit", false, ": File too large (os error 27)"},
      {"full disk", true, ": No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Mounting needs root. For other users only the size-limit case runs.
    if (c.full_disk && ::geteuid() != 0) {
      std::cout << "skipped: mounting a small file system needs root\n";
      continue;
    }
    // Runs in a child process, so the namespace, mounts and limits never reach the test process.
    // Codes 90 to 93 are setup failures and 1 to 4 are failed checks.
    const int code = in_child([&] {
      if (c.full_disk) {
        // The executable's folder on a small file system of its own, seen only by this child.
        if (::unshare(CLONE_NEWNS) != 0) return 90;
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 91;
        // The 128 KiB tmpfs hides the folder's contents, so the executable is copied in again.
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=128k") != 0) return 92;
        fs::copy_file("/bin/true", executable_);
      } else {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child. The limit is the old program's size plus 4096, far below the enlarged package.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = old_program_.size() + 4096;
        const rlimit lim{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 93;
      }
      const auto answer = run_install(app());
      if (!answer) return 1;
      const std::string text = json::parse(answer->text).get<std::string>();
      if (!text.starts_with("Could not write the update file ") || !text.ends_with(c.ending)) {
        std::cerr << text << "\n";
        return 2;
      }
      if (read_file(executable_) != old_program_) return 3;
      // The folder must hold exactly one entry, the executable.
      return std::distance(fs::directory_iterator(dir_), {}) == 1 ? 0 : 4;
    });
    EXPECT_EQ(code, 0);
  }
  // Checked from the parent: the tmpfs existed only in the child, so the folder here still holds
  // just the executable.
  expect_only_executable();
}

// The transport: a release read over https is fetched and downloaded over https only; the body
// is bounded; a length that does not read as a number never cuts the package short. Nothing is
// written beside the executable in any case.
TEST_F(UpdateCommands, TransportFaultsFailBeforeAnythingIsWritten) {
  const testing::TestCa ca;
  ASSERT_TRUE(ca.ok()) << "openssl could not make the test certificates";
  UpdateServer tls(&ca);
  server_.set_package(new_program_);
  tls.set_package(new_program_);
  const std::string sig = key_->sign(new_program_);
  auto release = [&](const std::string& url) {
    return json{{"version", "0.5.0"},
                {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", sig}}}}}};
  };
  // A hand-written answer with the given Content-Length text and the whole program as its body.
  auto raw_answer = [&](const std::string& length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           length + "\r\nConnection: close\r\n\r\n" +
           std::string(new_program_.begin(), new_program_.end());
  };
  // "1 0" and "0x10" are not decimal numbers. 600000000 is above 512 << 20 = 536870912.
  testing::RawServer inner_space(raw_answer("1 0")), hex(raw_answer("0x10")),
      too_long(raw_answer("600000000"));

  const std::string insecure_redirect =
      "The update server redirected to an address that does not use `https`.";
  const std::string insecure_url =
      "The update's download address must use a secure protocol like `https`.";
  const std::string too_large = "The update is larger than the 512 MiB that an update may be.";
  // An endless body is cut at a lower bound, so that the case does not send 512 MiB.
  const std::string too_large_4 = "The update is larger than the 4 MiB that an update may be.";
  const std::string malformed =
      "The update server's answer is malformed: its Content-Length is not a number.";
  struct Case {
    const char* name;
    std::string endpoint;
    std::string redirect;  // where the https server's /redirect leads
    std::string download;
    std::string error;
    bool downloads;  // the package is asked for
    // 512 MiB unless a case sets a lower bound.
    uint64_t limit = uint64_t{512} << 20;
  };
  const std::vector<Case> cases = {
      {"manifest redirected to http", tls.url("/redirect"), server_.url("/update.json"),
       server_.url("/package"), insecure_redirect, false},
      {"http download address", tls.url("/update.json"), "", server_.url("/package"), insecure_url,
       false},
      {"download redirected to http", tls.url("/update.json"), server_.url("/package"),
       tls.url("/redirect"), insecure_redirect, false},
      {"endless chunked body", server_.url("/update.json"), "", server_.url("/package-endless"),
       too_large_4, true, uint64_t{4} << 20},
      {"length above the bound", server_.url("/update.json"), "", too_long.url("/package"),
       too_large, false},
      {"length with an inner space", server_.url("/update.json"), "", inner_space.url("/p"),
       malformed, false},
      {"length in hexadecimal", server_.url("/update.json"), "", hex.url("/p"), malformed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only server_'s package routes are counted. For the raw servers, the empty event list below
    // is what shows nothing was taken in.
    const size_t before = server_.package_requests();
    // Reset every case. Cases that do not redirect leave it empty.
    tls.set_redirect(c.redirect);
    server_.set_manifest(release(c.download));
    // Both servers announce the same release, so the case works whichever endpoint it uses.
    tls.set_manifest(release(c.download));
    auto a = std::make_shared<FakeApp>(settings({c.endpoint}), executable_);
    // The plugin trusts the test authority, so the https server's certificate is accepted.
    a->plugin_.ca_file = ca.ca_file();
    a->plugin_.max_package_bytes = c.limit;
    const auto answer = run_install(a);
    // An unexpected install changed the executable. It is restored so the later cases start from
    // the old program.
    if (!answer) {
      ADD_FAILURE() << "installed";
      fs::remove(executable_);
      fs::copy_file("/bin/true", executable_);
      continue;
    }
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->text, rejection(c.error));
    if (!c.downloads) {
      EXPECT_EQ(server_.package_requests(), before);
      EXPECT_TRUE(a->events.empty());
    }
    EXPECT_EQ(a->restarts, 0);
    EXPECT_EQ(read_file(executable_), old_program_);
    expect_only_executable();
  }
  // All on https, the same update installs.
  tls.set_manifest(release(tls.url("/package")));
  // Manifest and package both over https: the same signed package installs.
  auto a = std::make_shared<FakeApp>(settings({tls.url("/update.json")}), executable_);
  a->plugin_.ca_file = ca.ca_file();
  EXPECT_FALSE(run_install(a).has_value());
  EXPECT_EQ(read_file(executable_), new_program_);
}

TEST_F(UpdateCommands, InstallKeepsTheExecutablesPermissionBits) {
  struct Case {
    mode_t before, after;
  } cases[] = {{0700, 0700}, {0750, 0750}, {0555, 0555}, {04755, 0755}, {02750, 0750}};
  server_.set_package(new_program_);
  announce("0.5.0");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.before));
    fs::remove(executable_);
    fs::copy_file("/bin/true", executable_);
    ASSERT_EQ(::chmod(executable_.c_str(), c.before), 0);
    auto a = app();
    EXPECT_FALSE(run_install(a).has_value());
    EXPECT_EQ(read_file(executable_), new_program_);
    struct stat st {};
    ASSERT_EQ(::stat(executable_.c_str(), &st), 0);
    // Masked with 07777, not 0777, so any special bit left on the new file would show.
    EXPECT_EQ(st.st_mode & 07777, c.after);
    expect_only_executable();
  }
}

// Calls the verifier directly with signatures made by the minisign tool in both forms. A one-byte
// change to the data must be refused in each form.
TEST(Minisign, ChecksBothSignatureForms) {
  MinisignKey key;
  const auto data = to_bytes("package bytes\n");
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const std::string sig = key.sign(data, legacy);
    EXPECT_TRUE(shell::verify_minisign(data, key.pubkey(), sig).ok());
    auto other = to_bytes("package bytes.\n");
    auto refused = shell::verify_minisign(other, key.pubkey(), sig);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(),
              "The update's signature does not match the downloaded package.");
  }
  // "@@@" is not valid Base64, so the public key is refused before the signature is looked at.
  auto bad_key = shell::verify_minisign(data, "@@@", key.sign(data));
  ASSERT_FALSE(bad_key.ok());
  EXPECT_EQ(bad_key.error().display(), "The updater's public key is not valid Base64.");
  // Valid Base64 whose decoded bytes are not UTF-8 text.
  auto no_text = shell::verify_minisign(data, key.pubkey(), base64({0xff, 0xfe, 0x00, 0x80}));
  ASSERT_FALSE(no_text.ok());
  EXPECT_EQ(no_text.error().display(), "The update's signature does not decode to UTF-8 text.");
}

}  // namespace
}  // namespace tessarine
