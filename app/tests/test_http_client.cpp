/*
 * Tests HttpClient against a local server whose routes answer normally, return error statuses,
 * redirect in chains, stall, drip out their body or never end. A client is built from options
 * (time limit, stall limit, headers, user agent, https only, certificate authority) and then get()
 * gives either a response or an HttpError, whose display() text each test compares. The body is
 * read separately through bytes() or read_chunks(), so some limits only fail at that stage.
 * Raw-server and TLS tests cover odd Content-Length values and which protocols a redirect may go
 * to.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "fixtures/raw_server.h"
#include "fixtures/sync/local_server.h"
#include "fixtures/tls/test_ca.h"
#include "platform/http_client.h"

namespace tessarine::platform {
namespace {

using namespace std::chrono_literals;
using testing::LocalServer;

std::string text(const std::vector<uint8_t>& b) {
  return std::string(b.begin(), b.end());
}

// A build that fails is reported without stopping the test.
std::unique_ptr<HttpClient> client(HttpClientOptions options = {}) {
  auto c = HttpClient::build(std::move(options));
  EXPECT_TRUE(c.ok());
  return std::move(c.value());
}

class HttpClientTest : public ::testing::Test {
 protected:
  // The routes are registered first, and only then does srv.start() at the end bring the server
  // up.
  void SetUp() override {
    auto& s = srv.server;
    s.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
      res.set_header("X-Extra", "one");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    s.Get("/odd", [](const httplib::Request&, httplib::Response& res) { res.status = 599; });
    // /hop/N redirects to /hop/N-1; /hop/0 answers.
    s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("arrived", "text/plain");
        return;
      }
      // Odd hops answer 302 and even hops answer 307, so one chain exercises both codes. /hop/10
      // takes ten redirects to reach /hop/0.
      res.status = n % 2 ? 302 : 307;
      // Relative and absolute forms both appear in the wild.
      res.set_header("Location", "/hop/" + std::to_string(n - 1));
    });
    s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", "ftp://127.0.0.1/file");
    });
    s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      std::string out = "target=" + req.target + "\n";
      for (const auto& [k, v] : req.headers) out += k + ": " + v + "\n";
      res.set_content(out, "text/plain");
    });
    s.Get("/slow-head", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(600ms);
      res.set_content("late", "text/plain");
    });
    // Sends the head at once, then the body in three pieces over ~0.6 s.
    s.Get("/slow-body", [](const httplib::Request&, httplib::Response& res) {
      // The declared length is 9, so the provider is called at offsets 0, 3 and 6. It sleeps 300
      // ms before the second and third pieces, about 600 ms in all.
      res.set_content_provider(9, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) std::this_thread::sleep_for(300ms);
        return sink.write("abc", 3);
      });
    });
    // Sends the head, then nothing for 4 s, then the body.
    s.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
      // The single 4 s sleep comes before the only write, so the head has gone out and the body
      // stalls.
      res.set_content_provider(3, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(4s);
        return sink.write("abc", 3);
      });
    });
    s.Get("/chunks", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        static const char* parts[] = {"first-", "second-", "third"};
        // Offset 0 sends "first-" (6 bytes), offset 6 sends "second-", and any later offset sends
        // "third" and ends the stream. The 50 ms sleeps keep the pieces apart on the wire.
        size_t i = offset == 0 ? 0 : offset == 6 ? 1 : 2;
        if (i > 0) std::this_thread::sleep_for(50ms);
        sink.write(parts[i], std::strlen(parts[i]));
        if (i == 2) sink.done();
        return true;
      });
    });
    // An endless body, for answers whose body is never read; it ends when the client hangs up.
    s.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_chunked_content_provider(
          "text/plain",
          [this](size_t, httplib::DataSink& sink) {
            static const std::string block(16384, 'x');
            endless_sent += block.size();
            return sink.write(block.data(), block.size());
          },
          [this](bool) { endless_ended = true; });
    });
    srv.start();
  }

  LocalServer srv;
  // These are atomics because the server's threads write them while the test thread reads them.
  std::atomic<size_t> endless_sent = 0;
  std::atomic<bool> endless_ended = false;
};

// Waits up to `limit` for `done`.
template <class F>
bool wait_for(F done, std::chrono::milliseconds limit = 10s) {
  for (auto end = std::chrono::steady_clock::now() + limit; !done();) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST_F(HttpClientTest, SuccessGivesStatusHeadersAndBody) {
  auto c = client();
  auto res = c->get({srv.url("/ok")});
  ASSERT_TRUE(res.ok()) << res.error().display();
  EXPECT_EQ((*res)->status(), 200);
  // Header names are looked up without regard to case. Content-Length is 5, the size of "hello".
  EXPECT_EQ((*res)->header("x-extra"), "one");
  EXPECT_EQ((*res)->header("Content-Length"), "5");
  EXPECT_EQ((*res)->header("X-Absent"), std::nullopt);
  auto body = (*res)->bytes();
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(text(*body), "hello");
}

// Statuses 404 and 599 still produce a response; only transport problems produce an HttpError.
TEST_F(HttpClientTest, ErrorStatusesAreAnswersNotFailures) {
  auto c = client();
  for (auto [path, status] : {std::pair{"/missing", 404}, std::pair{"/odd", 599}}) {
    auto res = c->get({srv.url(path)});
    ASSERT_TRUE(res.ok()) << path;
    EXPECT_EQ((*res)->status(), status);
  }
}

TEST_F(HttpClientTest, AnswerDroppedUnreadDoesNotReadItsBody) {
  auto c = client();
  {
    auto res = c->get({srv.url("/endless")});
    ASSERT_TRUE(res.ok());
    EXPECT_EQ((*res)->status(), 404);
  }
  // The server's transfer ends with the dropped answer. Socket buffers take a few MiB at most;
  // an endless read would have gone on much further.
  EXPECT_TRUE(wait_for([&] { return endless_ended.load(); }));
  // 64 MiB is far more than socket buffers can hold, so a total below it means the client stopped
  // reading once the response was dropped.
  EXPECT_LT(endless_sent.load(), size_t{64} << 20);
}

TEST_F(HttpClientTest, RedirectsUpToTenAreFollowed) {
  auto c = client();
  auto res = c->get({srv.url("/hop/10")});
  ASSERT_TRUE(res.ok()) << res.error().display();
  EXPECT_EQ((*res)->status(), 200);
  // url() is the address after the last redirect, not the one that was requested.
  EXPECT_EQ((*res)->url(), srv.url("/hop/0"));
  EXPECT_EQ(text(*(*res)->bytes()), "arrived");
}

TEST_F(HttpClientTest, EleventhRedirectFails) {
  auto c = client();
  auto res = c->get({srv.url("/hop/11")});
  ASSERT_FALSE(res.ok());
  // Only the prefix of the text is checked, so it does not matter which hop's URL appears in it.
  EXPECT_EQ(res.error().kind, HttpError::Kind::Redirect);
  EXPECT_TRUE(
      res.error().display().starts_with("error following redirect for url (" + srv.url("/hop/")))
      << res.error().display();
}

TEST_F(HttpClientTest, RedirectOutsideHttpIsNotFollowed) {
  auto c = client();
  auto res = c->get({srv.url("/to-ftp")});
  ASSERT_FALSE(res.ok());
  // An ftp Location is refused, and the error names the URL that redirected, not the target.
  EXPECT_EQ(res.error().display(), "error following redirect for url (" + srv.url("/to-ftp") + ")");
}

TEST_F(HttpClientTest, QueryIsFormEncodedAndNoHeadersOfOurOwn) {
  auto c = client();
  HttpRequest req{srv.url("/echo"), {{"spec", "Death Knight:Blood"}}};
  auto res = c->get(req);
  ASSERT_TRUE(res.ok());
  std::string got = text(*(*res)->bytes());
  // The query pair is appended with form encoding, as in the form_urlencode test. /echo returns
  // the target and every header it received.
  EXPECT_NE(got.find("target=/echo?spec=Death+Knight%3ABlood\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("User-Agent"), std::string::npos) << got;
  EXPECT_EQ(got.find("Cookie"), std::string::npos) << got;
}

TEST_F(HttpClientTest, HeadersAndUserAgentWhenTheCallerSetsThem) {
  auto c = client({.headers = {{"Accept", "application/octet-stream"}}, .user_agent = "probe/1"});
  auto res = c->get({srv.url("/echo")});
  ASSERT_TRUE(res.ok());
  std::string got = text(*(*res)->bytes());
  EXPECT_NE(got.find("Accept: application/octet-stream\n"), std::string::npos) << got;
  EXPECT_NE(got.find("User-Agent: probe/1\n"), std::string::npos) << got;
}

TEST_F(HttpClientTest, ChunksArriveAsTheTransportGivesThem) {
  auto c = client();
  auto res = c->get({srv.url("/chunks")});
  ASSERT_TRUE(res.ok());
  std::string all;
  int calls = 0;
  auto r = (*res)->read_chunks([&](std::span<const uint8_t> chunk) {
    all.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    ++calls;
    return true;
  });
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(all, "first-second-third");
  // The 50 ms gaps between pieces should give at least one callback per piece. Returning true asks
  // the client to keep reading.
  EXPECT_GE(calls, 3);
}

TEST_F(HttpClientTest, TimeLimitBeforeTheHeadIsASendingError) {
  auto c = client({.timeout = 150ms});
  auto res = c->get({srv.url("/slow-head")});
  ASSERT_FALSE(res.ok());
  // The 150 ms limit runs out before the 600 ms head, so the failure happens while sending.
  EXPECT_EQ(res.error().display(), "error sending request for url (" + srv.url("/slow-head") + ")");
}

TEST_F(HttpClientTest, TimeLimitDuringTheBodyIsADecodingError) {
  // The head arrives at once, but the body needs about 600 ms, so the 300 ms limit, which also
  // covers reading the body, ends it while decoding.
  auto c = client({.timeout = 300ms});
  auto res = c->get({srv.url("/slow-body")});
  ASSERT_TRUE(res.ok()) << res.error().display();
  auto body = (*res)->bytes();
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().display(), "error decoding response body");
}

TEST_F(HttpClientTest, StallLimitEndsATransferThatStopsMoving) {
  // Without it the body arrives, late.
  auto patient = client({.timeout = std::nullopt});
  auto whole = (*patient->get({srv.url("/stall")}))->bytes();
  ASSERT_TRUE(whole.ok()) << whole.error().display();
  EXPECT_EQ(std::string(whole->begin(), whole->end()), "abc");

  // With the stall limit at 1 s, the 4 s silence ends the body read even though there is no
  // overall limit.
  auto c = client({.timeout = std::nullopt, .stall_limit = 1s});
  auto res = c->get({srv.url("/stall")});
  ASSERT_TRUE(res.ok()) << res.error().display();
  auto body = (*res)->bytes();
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().display(), "error decoding response body");
}

TEST_F(HttpClientTest, RequestLimitReplacesTheClientLimit) {
  // Longer on the request than on the client.
  auto c = client({.timeout = 100ms});
  // The third request field is that request's own time limit. Here 5 s outlasts the 600 ms head
  // despite the client's 100 ms limit.
  auto res = c->get({srv.url("/slow-head"), {}, 5s});
  ASSERT_TRUE(res.ok()) << res.error().display();
  // Shorter on the request than on the client.
  auto c2 = client({.timeout = 30s});
  // 150 ms on the request wins over the client's 30 s, so the slow head fails.
  auto res2 = c2->get({srv.url("/slow-head"), {}, 150ms});
  EXPECT_FALSE(res2.ok());
}

TEST(HttpClientFailures, AddressesThatFailBeforeAnyAnswer) {
  int port = testing::closed_port();
  std::string refused = "http://127.0.0.1:" + std::to_string(port) + "/x?a=1";
  struct Case {
    std::string url;
    std::string display;
  } cases[] = {
      {refused, "error sending request for url (" + refused + ")"},
      {"not an address", "builder error"},
      {"http://", "builder error"},
      {"", "builder error"},
      {"ftp://127.0.0.1/file", "builder error for url (ftp://127.0.0.1/file)"},
  };
  auto c = client({.timeout = 5s});
  for (const auto& k : cases) {
    auto res = c->get({k.url});
    ASSERT_FALSE(res.ok()) << k.url;
    EXPECT_EQ(res.error().display(), k.display) << k.url;
  }
}

TEST(HttpClientLengths, ALengthThatDoesNotReadAsANumberIsNotReadBy) {
  struct Case {
    std::string value;
    std::optional<uint64_t> length;
    bool malformed;
  } cases[] = {
      {"5", 5, false},
      {"+5", 5, false},
      {"1 0", std::nullopt, true},
      {"0x10", std::nullopt, true},
      {"99999999999999999999999", std::nullopt, false},  // too big for the transport as well
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The raw server sends exactly this response text, "hello" body included.
    testing::RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: " + c.value +
                           "\r\nConnection: close\r\n\r\nhello");
    auto res = client({.timeout = 10s})->get({raw.url("/x")});
    ASSERT_TRUE(res.ok()) << res.error().display();
    EXPECT_EQ((*res)->content_length(), c.length);
    EXPECT_EQ((*res)->content_length_malformed(), c.malformed);
    auto body = (*res)->bytes();
    if (c.malformed) {
      ASSERT_FALSE(body.ok());
      EXPECT_EQ(body.error().display(), "request or response body error");
    } else {
      ASSERT_TRUE(body.ok()) << body.error().display();
      EXPECT_EQ(text(*body), "hello");
    }
  }
}

TEST(HttpClientTls, RedirectsOnlyToTheProtocolsTheCallerAllows) {
  testing::TestCa ca;
  ASSERT_TRUE(ca.ok()) << "openssl could not make the test certificates";
  LocalServer plain;
  plain.server.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("plain", "text/plain");
  });
  plain.start();
  LocalServer tls(ca.cert_file(), ca.key_file());
  tls.server.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  tls.server.Get("/to-http", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", plain.url("/ok"));
  });
  tls.server.Get("/to-https", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "/ok");
  });
  tls.start();

  struct Case {
    bool https_only;
    std::string url;
    std::string body;     // empty: a failure
    std::string display;  // the failure's
  } cases[] = {
      {false, tls.url("/to-http"), "plain", ""},
      {true, tls.url("/to-https"), "secure", ""},
      {true, tls.url("/to-http"), "",
       "error following redirect for url (" + tls.url("/to-http") + ")"},
      {true, plain.url("/ok"), "", "builder error for url (" + plain.url("/ok") + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + (c.https_only ? ", https only" : ""));
    auto got =
        client({.timeout = 10s, .https_only = c.https_only, .ca_file = ca.ca_file()})->get({c.url});
    if (c.body.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().display(), c.display);
      // protocol_refused is expected to be true for the refused redirect and false for the builder
      // error.
      EXPECT_EQ(got.error().protocol_refused, got.error().kind == HttpError::Kind::Redirect);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().display();
      EXPECT_EQ(text(*(*got)->bytes()), c.body);
    }
  }
  // The same server is not trusted without its authority.
  auto untrusted = client({.timeout = 10s})->get({tls.url("/ok")});
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error().display(), "error sending request for url (" + tls.url("/ok") + ")");
}

}  // namespace
}  // namespace tessarine::platform
