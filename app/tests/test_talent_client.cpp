/*
 * Drives fetch_talent_status and request_spec_refresh against a local HTTP fixture whose one
 * catch-all GET handler logs each request target under a mutex and picks a canned reply by path.
 * take_targets hands back that log and empties it, so each check sees only the requests made since
 * the last one. The atomics sent and ended let a test watch a streamed body from the server's
 * side. The cases pin the exact target built from base and spec, the error text per status, the
 * time limit, UTF-8 decoding and failures from unusable bases.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/sync/local_server.h"
#include "lib/commands.h"

namespace tessarine::core {
Result<std::string> fetch_talent_status(const std::string& base, std::chrono::milliseconds limit);
Result<std::string> request_spec_refresh(const std::string& base, const std::string& spec,
                                         std::chrono::milliseconds limit);
}  // namespace tessarine::core

namespace tessarine::core {
namespace {

using namespace std::chrono_literals;
using testing::LocalServer;

// Records every request target and answers by path.
class TalentServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = srv.server;
    // Every path reaches this handler. The target is logged before a reply is chosen, so failing
    // requests are recorded too.
    s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(m);
        // req.target is the raw request target, query string included, which is why the refresh
        // cases can compare the encoded spec.
        targets.push_back(req.target);
      }
      const std::string& p = req.path;
      if (p == "/404/status") {
        res.status = 404;
        // A body with no end: each pull writes another 16 KiB and adds it to sent until the client
        // stops reading. ended is set once the server drops the transfer.
        res.set_chunked_content_provider(
            "text/plain",
            [this](size_t, httplib::DataSink& sink) {
              static const std::string block(16384, 'x');
              sent += block.size();
              return sink.write(block.data(), block.size());
            },
            [this](bool) { ended = true; });
      } else if (p == "/500/refresh") {
        res.status = 500;
        res.set_content("busy", "text/plain");
      } else if (p == "/503/refresh") {
        // Promises more than it sends, then hangs up: the body cannot be read.
        res.status = 503;
        // 100 bytes are announced. The provider writes 4 of them at offset 0 and returns false on
        // its next call, at offset 4, which ends the connection.
        res.set_content_provider(100, "text/plain",
                                 [](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset == 0) sink.write("part", 4);
                                   return offset == 0;
                                 });
      } else if (p.starts_with("/slow/")) {
        // 600 ms is past the 200 ms limit used below and well inside the 5 s one.
        std::this_thread::sleep_for(600ms);
        res.set_content("{}", "application/json");
      } else if (p == "/bytes/status" || p == "/bytes/refresh") {
        // Bytes that are not valid UTF-8, sent under another charset label; the client is expected
        // to ignore the label and decode them as UTF-8.
        res.set_content("\xEF\xBB\xBF{\"a\":\"\xFF\xC3\"}", "text/plain; charset=iso-8859-1");
      } else {
        // Any other path answers 200 with a body that is not JSON, which the address cases accept
        // as the answer.
        res.set_content("not json", "text/html");
      }
    });
    srv.start();
  }
  std::vector<std::string> take_targets() {
    std::lock_guard lock(m);
    // std::exchange returns the log and leaves an empty vector in its place.
    return std::exchange(targets, {});
  }

  LocalServer srv;
  std::mutex m;
  std::vector<std::string> targets;
  // Atomic because the server thread writes these while the test thread polls them.
  std::atomic<size_t> sent = 0;
  std::atomic<bool> ended = false;
};

TEST_F(TalentServer, AddressesArePlainConcatenationWithTheEncodedSpec) {
  std::string base = srv.url("/api/talents/");
  // Concatenation adds no separator: a base without a trailing slash gives "/api/talentsstatus".
  // In the spec a space becomes '+' and ':' becomes %3A, and an empty spec still sends "spec=".
  struct Case {
    std::string spec;  // empty with `status`: a status request
    bool status;
    std::string base;
    std::string target;
  } cases[] = {
      {"", true, base, "/api/talents/status"},
      {"", true, srv.url("/api/talents"), "/api/talentsstatus"},
      {"Death Knight:Blood", false, base, "/api/talents/refresh?spec=Death+Knight%3ABlood"},
      {"Hunter:Beast Mastery", false, base, "/api/talents/refresh?spec=Hunter%3ABeast+Mastery"},
      {"", false, base, "/api/talents/refresh?spec="},
  };
  for (const auto& c : cases) {
    auto r = c.status ? fetch_talent_status(c.base) : request_spec_refresh(c.base, c.spec);
    ASSERT_TRUE(r.ok()) << c.target << ": " << r.error();
    // A 200 answer that is not JSON is still the answer.
    EXPECT_EQ(*r, "not json");
    EXPECT_EQ(take_targets(), std::vector<std::string>{c.target});
  }
}

TEST_F(TalentServer, ErrorStatuses) {
  auto status = fetch_talent_status(srv.url("/404/"));
  EXPECT_EQ(status.error(), "HTTP 404 Not Found");
  // The endless body was never read: the server's transfer ended with only what the socket
  // buffers took.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!ended && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  // Within 10 s the server-side transfer ended with under 64 MiB pushed, so the client closed the
  // connection instead of reading the endless body.
  EXPECT_TRUE(ended.load());
  EXPECT_LT(sent.load(), size_t{64} << 20);

  // A readable error body is appended after the reason phrase. The 503 body breaks off, so only
  // the trailing space remains.
  EXPECT_EQ(request_spec_refresh(srv.url("/500/"), "Mage:Fire").error(),
            "HTTP 500 Internal Server Error busy");
  EXPECT_EQ(request_spec_refresh(srv.url("/503/"), "Mage:Fire").error(),
            "HTTP 503 Service Unavailable ");
}

TEST_F(TalentServer, TheRequestLimitCoversTheExchange) {
  std::string base = srv.url("/slow/");
  // The limit covers the whole exchange: 200 ms against the 600 ms handler fails, and the message
  // carries the full URL.
  EXPECT_EQ(fetch_talent_status(base, 200ms).error(),
            "error sending request for url (" + base + "status)");
  EXPECT_EQ(request_spec_refresh(base, "Druid:Feral", 200ms).error(),
            "error sending request for url (" + base + "refresh?spec=Druid%3AFeral)");
  EXPECT_TRUE(fetch_talent_status(base, 5s).ok());
}

TEST_F(TalentServer, BodiesDecodeAsUtf8WithReplacementAndTheMarkKept) {
  const std::string expected = "\xEF\xBB\xBF{\"a\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}";
  EXPECT_EQ(*fetch_talent_status(srv.url("/bytes/")), expected);
  EXPECT_EQ(*request_spec_refresh(srv.url("/bytes/"), "x"), expected);
}

TEST(TalentClientAddresses, UnusableBaseIsABuilderError) {
  // A base that does not parse as a URL, or an empty one, fails before anything is sent.
  EXPECT_EQ(fetch_talent_status("not an address/").error(), "builder error");
  EXPECT_EQ(request_spec_refresh("", "Mage:Arcane").error(), "builder error");
  // Nothing listens on this port, so the request fails while sending, not while building.
  int port = testing::closed_port();
  std::string base = "http://127.0.0.1:" + std::to_string(port) + "/api/talents/";
  EXPECT_EQ(request_spec_refresh(base, "Mage:Arcane").error(),
            "error sending request for url (" + base + "refresh?spec=Mage%3AArcane)");
}

}  // namespace
}  // namespace tessarine::core
