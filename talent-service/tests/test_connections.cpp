// Slow, idle and oversized connections against the real executable: each costs a connection,
// never the service. The service runs with a short request limit so the cases stay short.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lib/commands.h"
#include "raw_socket.h"
#include "service_process.h"

namespace talent_service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ServiceProcess;
using testing::Socket;

// Passed to the service as --request-timeout-ms; the slow and idle cases expect a close within
// this plus one second.
constexpr int kRequestLimitMs = 1500;

class Connections : public ::testing::Test {
 protected:
  // Port 0 lets the service pick a free port, which service.start reads from its first output
  // line; extra flags follow the limit.
  void start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--port", "0", "--request-timeout-ms",
                                     std::to_string(kRequestLimitMs)};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(service.start(args)) << service.log;
  }
  // A service that exits non-zero or dies by a signal after SIGTERM fails the test here.
  void TearDown() override { EXPECT_EQ(service.stop(), 0); }

  // One status request on a new connection; its time, or a failure.
  std::chrono::milliseconds timed_status() {
    // A fresh client each time, so the request needs a new connection accepted beside whatever the
    // test holds open.
    httplib::Client c("127.0.0.1", service.port);
    c.set_connection_timeout(5, 0);
    c.set_read_timeout(5, 0);
    auto t0 = Clock::now();
    auto res = c.Get("/api/talents/status");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    EXPECT_TRUE(res && res->status == 200);
    return took;
  }

  ServiceProcess service;
};

// An answer with its Date's value blanked out, the one field that changes from run to run.
std::string undated(const std::string& answer) {
  // Only the first Date field is blanked, which is enough because each case reads a single answer.
  static const std::regex date("\r\nDate: [^\r]*\r\n");
  return std::regex_replace(answer, date, "\r\nDate: -\r\n",
                            std::regex_constants::format_first_only);
}

// The answers on the wire, headers in their order, as the service has always sent them.
TEST_F(Connections, AnswersKeepTheirForm) {
  start();
  size_t size = 0;
  {
    httplib::Client c("127.0.0.1", service.port);
    // The document's size is fetched first, because the expected Content-Length and Content-Range
    // of the lua cases depend on it.
    auto res = c.Get("/api/talents/latest.lua");
    ASSERT_TRUE(res);
    size = res->body.size();
  }
  const std::string n = std::to_string(size);
  const std::string ka = "Keep-Alive: timeout=5, max=5\r\n";
  struct Case {
    std::string request;
    std::string answer;  // how it starts
    bool closes;
  } cases[] = {
      {"GET /api/talents/status HTTP/1.1\r\nHost: h\r\n\r\n",
       "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nContent-Length: 56\r\nContent-Type: "
       "application/json\r\nDate: -\r\n" +
           ka + "\r\n{\"generatedAt\":",
       false},
      {"HEAD /api/talents/latest.lua HTTP/1.1\r\nHost: h\r\n\r\n",
       "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: " + n +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nDate: -\r\n" + ka + "\r\n",
       false},
      {"GET /api/talents/latest.lua?x=1 HTTP/1.1\r\nHost: h\r\nRange: bytes=0-9\r\n\r\n",
       "HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\nContent-Range: bytes 0-9/" + n +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nDate: -\r\n" + ka + "\r\nOrvaneKelt",
       false},
      {"GET /api/talents/refresh HTTP/1.1\r\nHost: h\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 13\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nDate: -\r\n" +
           ka + "\r\nMissing spec.",
       false},
      {"GET /api/talents/refresh?spec=Mage%3AFlame HTTP/1.1\r\nHost: h\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 36\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nDate: -\r\n" +
           ka + "\r\nUnknown specialisation: \"Mage:Flame\"",
       false},
      {"POST /api/talents/status HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Length: 0\r\nDate: "
       "-\r\n" +
           ka + "\r\n",
       false},
      {"GET /api/talents/status HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nConnection: close\r\n", true},
      {"GET /api/talents/status HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK\r\n", true},
      // A field name that is not one (here a space before the colon) would have its field
      // passed over, and the body it announces read as the next request.
      {"GET /api/talents/status HTTP/1.1\r\nHost: h\r\nContent-Length : 45\r\n\r\n"
       "GET /api/talents/status HTTP/1.1\r\nHost: h\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\nDate: -\r\n\r\n",
       true},
      {"GET /api/talents/status HTTP/1.1\r\nHost: h\r\n Transfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n", true},
  };
  // A new connection per case; cases expected to close get 2 s, the others 300 ms, after which
  // closed must still be false because the connection stays alive.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Socket s(service.port);
    ASSERT_TRUE(s.send(c.request));
    bool closed = false;
    std::string got = undated(s.read_all(c.closes ? 2000ms : 300ms, closed));
    EXPECT_TRUE(got.starts_with(c.answer)) << got.substr(0, 300);
    EXPECT_EQ(closed, c.closes);
  }
  // The fifth request on one connection is its last, and says so.
  Socket s(service.port);
  std::string got;
  bool closed = false;
  // Five pipelined requests are sent without waiting; only the fifth answer may carry Connection:
  // close, matching max=5.
  for (int i = 0; i < 5; ++i) s.send("GET /api/talents/status HTTP/1.1\r\nHost: h\r\n\r\n");
  // Reads in 100 ms slices for up to 2 s until the service closes.
  for (auto until = Clock::now() + 2s; !closed && Clock::now() < until;)
    got += s.read_all(100ms, closed);
  EXPECT_TRUE(closed);
  size_t fifth = 0;
  // Each find starts one byte past the previous match, so after four rounds fifth points just past
  // the fourth answer's start.
  for (int i = 0; i < 4; ++i) fifth = got.find("HTTP/1.1 200 OK", fifth) + 1;
  fifth = got.find("HTTP/1.1 200 OK", fifth);
  ASSERT_NE(fifth, std::string::npos) << got;
  EXPECT_NE(got.find("Connection: close\r\n", fifth), std::string::npos);
  EXPECT_EQ(got.substr(0, fifth).find("Connection: close"), std::string::npos);
}

// Each hostile case runs on its own connection, and after it a fresh status request must still
// answer within 500 ms.
TEST_F(Connections, EachCaseCostsOnlyItsConnection) {
  start();
  std::string head = "GET /api/talents/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Case {
    const char* name;
    std::string first;   // sent at once
    bool trickle;        // then the rest of a head, one byte every 100 ms
    const char* answer;  // how the answer starts ("" for none)
    int closed_by_ms;    // the service has closed it by then
  } cases[] = {
      {"idle, never sends", "", false, "", kRequestLimitMs + 1000},
      {"half a head, then silence", "GET /api/talents/status HTTP/1.1\r\nHo", false, "",
       kRequestLimitMs + 1000},
      {"a byte every 100 ms, never ending", "G", true, "", kRequestLimitMs + 1000},
      {"a head of 9000 bytes",
       "GET /api/talents/status HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", false,
       "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n", 1000},
      {"not HTTP", "garbage\r\n\r\n", false, "HTTP/1.1 400 Bad Request\r\n", 1000},
      {"a body of 2 MiB",
       "GET /api/talents/status HTTP/1.1\r\nHost: h\r\nContent-Length: 2097152\r\n\r\n", false,
       "HTTP/1.1 200 OK\r\n", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Socket s(service.port);
    ASSERT_GE(s.fd, 0);
    auto t0 = Clock::now();
    // An empty first part sends nothing, which is the idle case.
    if (!c.first.empty()) ASSERT_TRUE(s.send(c.first));
    std::atomic<bool> stop = false;
    std::thread trickle;
    if (c.trickle)
      trickle = std::thread([&] {
        // The stop flag, the 1000-byte cap or a failed send ends the thread.
        for (size_t i = 0; !stop && i < 1000; ++i) {
          // Cycles from index 1, since 'G' was already sent, over the head's first size-5 bytes,
          // so its final "\r\n\r\n" is never sent and the head never ends.
          if (!s.send(std::string(1, head[1 + i % (head.size() - 5)]))) break;
          std::this_thread::sleep_for(100ms);
        }
      });
    bool closed = false;
    // Returns when the service closes or closed_by_ms passes; closed still false then means the
    // service kept the connection too long.
    std::string got = s.read_all(std::chrono::milliseconds(c.closed_by_ms), closed);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    stop = true;
    if (trickle.joinable()) trickle.join();
    EXPECT_TRUE(closed) << "still open after " << took.count() << " ms";
    EXPECT_TRUE(got.starts_with(c.answer)) << got.substr(0, 200);
    // starts_with("") is always true, so cases with no expected answer also check that no bytes
    // arrived.
    if (!*c.answer) EXPECT_EQ(got, "");
    // The service answers others meanwhile.
    EXPECT_LT(timed_status(), 500ms);
  }
}

// 256 idle connections and 64 that never finish a head stay open together while status and the
// document must each answer within 500 ms.
TEST_F(Connections, NormalRequestsAnswerPromptlyBeside64SlowAnd256IdleOnes) {
  start();
  std::vector<std::unique_ptr<Socket>> idle, slow;
  for (int i = 0; i < 256; ++i) idle.push_back(std::make_unique<Socket>(service.port));
  for (int i = 0; i < 64; ++i) slow.push_back(std::make_unique<Socket>(service.port));
  for (auto& s : idle) ASSERT_GE(s->fd, 0);
  for (auto& s : slow) ASSERT_GE(s->fd, 0);
  std::atomic<bool> stop = false;
  std::thread trickle([&] {
    std::string head = "GET /api/talents/status HTTP/1.1\r\n";
    // Every 100 ms each slow socket gets the next byte of the request line, wrapping round, so no
    // blank line ever ends their heads.
    for (size_t i = 0; !stop; i = (i + 1) % head.size()) {
      for (auto& s : slow) s->send(std::string(1, head[i]));
      std::this_thread::sleep_for(100ms);
    }
  });
  // A short wait lets the service accept all 320 connections before the timed requests.
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 10; ++i) EXPECT_LT(timed_status(), 500ms) << "request " << i;
  // The application's own status read, as the page makes it.
  auto t0 = Clock::now();
  auto app = tessarine::core::fetch_talent_status(service.base());
  EXPECT_TRUE(app.ok()) << app.error();
  EXPECT_LT(Clock::now() - t0, 500ms);
  // Keep-alive answers of the published data too.
  httplib::Client c("127.0.0.1", service.port);
  c.set_read_timeout(5, 0);
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    auto res = c.Get("/api/talents/latest.lua");
    EXPECT_TRUE(res && res->status == 200 && res->body.starts_with("OrvaneKeltorTalentsDB"));
    EXPECT_LT(Clock::now() - t0, 500ms);
  }
  stop = true;
  trickle.join();
}

TEST_F(Connections, PastTheBoundNewConnectionsAreRefusedAtOnce) {
  // With the bound at 16, the 16 held sockets fill it, so the 17th must be closed with no answer
  // within 1 s.
  start({"--max-connections", "16"});
  std::vector<std::unique_ptr<Socket>> held;
  for (int i = 0; i < 16; ++i) held.push_back(std::make_unique<Socket>(service.port));
  std::this_thread::sleep_for(200ms);  // all accepted
  Socket extra(service.port);
  ASSERT_GE(extra.fd, 0);
  auto t0 = Clock::now();
  bool closed = false;
  extra.send("GET /api/talents/status HTTP/1.1\r\n\r\n");
  // An empty read with closed true means the service shut the extra connection without answering
  // rather than queueing it.
  EXPECT_EQ(extra.read_all(1000ms, closed), "");
  EXPECT_TRUE(closed);
  EXPECT_LT(Clock::now() - t0, 1000ms);
  // Once the held ones go, the service takes new ones again.
  held.clear();
  std::this_thread::sleep_for(200ms);
  EXPECT_LT(timed_status(), 500ms);
}

// A refresh whose source blocks (here a pipe with no writer yet) holds up only itself.
TEST_F(Connections, ABlockingSourceReadHoldsUpOnlyItsRefresh) {
  // The process id keeps this folder apart from other runs; the copy gives the service all forty
  // sample files.
  fs::path dir = fs::temp_directory_path() / ("talent-fifo-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::copy(TALENT_SERVICE_SAMPLE_DATA, dir);
  fs::path fifo = dir / "mage_fire.json";
  start({"--data", dir.string()});
  fs::remove(fifo);  // the start read all 40 files; the refresh reads a new pipe
  // Opening a pipe for reading blocks until a writer opens it, so the service's read of this file
  // waits.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int64_t before = 0;
  {
    httplib::Client c("127.0.0.1", service.port);
    auto res = c.Get("/api/talents/status");
    ASSERT_TRUE(res);
    // The generatedAt value before the refresh, compared later to see that a new document was
    // published.
    before = nlohmann::json::parse(res->body)["generatedAt"];
  }

  std::atomic<int> refresh_status = 0;
  std::thread refresh([&] {
    httplib::Client c("127.0.0.1", service.port);
    c.set_read_timeout(20, 0);
    auto res = c.Get("/api/talents/refresh?spec=Mage%3AFire");
    refresh_status = res ? res->status : -1;
  });
  std::this_thread::sleep_for(300ms);
  // The thread sets refresh_status only when an answer or failure comes, so 0 means the request is
  // still waiting.
  EXPECT_EQ(refresh_status.load(), 0);  // still inside the read

  httplib::Client c("127.0.0.1", service.port);
  c.set_read_timeout(5, 0);
  for (const char* path : {"/api/talents/status", "/api/talents/latest.lua"}) {
    auto t0 = Clock::now();
    auto res = c.Get(path);
    EXPECT_TRUE(res && res->status == 200) << path;
    EXPECT_LT(Clock::now() - t0, 500ms) << path;
  }
  // Another spec is refused with 409 naming Mage:Fire, since the store marks the source read in
  // progress while it blocks.
  auto busy = c.Get("/api/talents/refresh?spec=Mage%3AFrost");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 409);
  EXPECT_EQ(busy->body, "A rebuild is already running (Mage:Fire). Try again shortly.");

  // The writer comes: the refresh goes on and publishes.
  int w = -1;
  for (int i = 0; i < 100 && w < 0; ++i) {
    // A non-blocking open of a pipe for writing fails until a reader has it open, so this polls up
    // to 100 times 20 ms.
    w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (w < 0) std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(w, 0);
  std::ifstream in(fs::path(TALENT_SERVICE_SAMPLE_DATA) / "mage_fire.json", std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  ::fcntl(w, F_SETFL, 0);
  ASSERT_EQ(::write(w, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(w);
  refresh.join();
  // 202 only says the rebuild started; the publication follows after the rebuild delay.
  EXPECT_EQ(refresh_status.load(), 202);
  int64_t after = before;
  // Polls status up to 200 times at 25 ms intervals for a larger generatedAt, which the store
  // keeps strictly rising.
  for (int i = 0; i < 200 && after == before; ++i) {
    auto res = c.Get("/api/talents/status");
    if (res) after = nlohmann::json::parse(res->body)["generatedAt"];
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_GT(after, before);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace talent_service
