// Raw requests against the real executable: the status HTTP/1.1 asks of a server for each, the
// connection closed or kept as it asks, and every answer whole, a Date on each.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "raw_socket.h"
#include "service_process.h"

namespace talent_service {
namespace {

using namespace std::chrono_literals;
using testing::ServiceProcess;
using testing::Socket;

// A complete request. Its blank line lets it serve both as a whole case and as the probe that
// shows a kept connection is still in step.
const std::string kStatus = "GET /api/talents/status HTTP/1.1\r\nHost: h\r\n\r\n";
// The head is left open so each case can append its own field lines; a case then ends it with a
// bare "\r\n".
const std::string kLatest = "GET /api/talents/latest.lua HTTP/1.1\r\nHost: h\r\n";

// One response that split_answers found whole: its status code, its head and exactly
// Content-Length bytes of body.
struct Answer {
  int status = 0;
  std::string head;  // status line and fields, up to the blank line
  std::string body;
};

// The whole answers at the start of `bytes`, each framed by its Content-Length; what is left
// over (a cut answer) stays in `bytes`.
std::vector<Answer> split_answers(std::string& bytes) {
  std::vector<Answer> out;
  for (;;) {
    // Nothing is taken until the blank line has arrived and the bytes begin with a status line;
    // otherwise `bytes` is returned untouched, so a later read can complete it.
    size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos || !bytes.starts_with("HTTP/1.1 ")) return out;
    Answer a;
    // The head keeps the CRLF of its last field, so every field line, the last included, sits
    // between two CRLFs; the Content-Length regex and the field check further down rely on this.
    a.head = bytes.substr(0, end + 2);
    // Offset 9 skips "HTTP/1.1 "; atoi stops at the space after the code, so "HTTP/1.1 404 Not
    // Found" gives 404.
    a.status = std::atoi(a.head.c_str() + 9);
    std::smatch m;
    // The leading CRLF means only a field line can match, never the status line, and icase accepts
    // any casing of the name. An answer without a Content-Length, a chunked one for example, is
    // never taken and stays in `bytes`.
    static const std::regex length("\r\nContent-Length: ([0-9]+)\r\n", std::regex::icase);
    if (!std::regex_search(a.head, m, length)) return out;
    size_t n = std::stoul(m[1]);
    // Waits until the whole body is present: with the blank line at end = 100 and n = 5, the
    // answer needs 109 bytes.
    if (bytes.size() < end + 4 + n) return out;
    a.body = bytes.substr(end + 4, n);
    // Dropping the answer just taken lets the loop read the next pipelined one from the front.
    bytes.erase(0, end + 4 + n);
    out.push_back(std::move(a));
  }
}

// The Date field in IMF-fixdate form, and within a few seconds of now.
bool dated_now(const std::string& head) {
  // Checks both the IMF-fixdate shape and, through the capture group, the exact text handed to
  // strptime.
  static const std::regex date(
      "\r\nDate: ((Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} "
      "GMT)\r\n");
  std::smatch m;
  if (!std::regex_search(head, m, date)) return false;
  std::tm tm{};
  // The pattern fixes the literal GMT, so the parsed fields are already in UTC.
  if (!::strptime(m[1].str().c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm)) return false;
  // timegm reads the fields as UTC. Five seconds allows for the time between the answer and this
  // check.
  return std::abs(::timegm(&tm) - std::time(nullptr)) <= 5;
}

class Wire : public ::testing::Test {
 protected:
  // Port 0 leaves the choice of port to the service, and every connection below uses service.port.
  // The service's log is printed if it does not start.
  void SetUp() override { ASSERT_TRUE(service.start({"--port", "0"})) << service.log; }
  // A non-zero exit code from the service fails the test, even when every case passed.
  void TearDown() override { EXPECT_EQ(service.stop(), 0); }
  ServiceProcess service;
};

TEST_F(Wire, RawRequestsGetTheAnswersHttpAsksFor) {
  std::string latest;
  {
    httplib::Client c("127.0.0.1", service.port);
    auto res = c.Get("/api/talents/latest.lua");
    ASSERT_TRUE(res && res->status == 200);
    latest = res->body;
  }
  // 2 << 20 is 2,097,152 bytes of body.
  const std::string big_body(2 << 20, 'x');
  std::string chunked;
  // Each chunk is hex 1000, that is 4096 bytes, so 64 chunks make 262,144 bytes. The zero-size
  // last chunk and the empty trailer follow.
  for (int i = 0; i < 64; ++i) chunked += "1000\r\n" + std::string(4096, 'y') + "\r\n";
  chunked += "0\r\n\r\n";
  std::string six;
  // Six whole requests. The matching case expects only five answers and then a close, and nothing
  // after the fifth.
  for (int i = 0; i < 6; ++i) six += kLatest + "\r\n";
  // The value sits on a continuation line that starts with a space (an obsolete fold).
  const std::string folded_te = "Transfer-Encoding:\r\n chunked\r\n";

  // Each case runs on its own connection. `closes` asks for a close without a reset, and otherwise
  // asks that a following request still gets a 200.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> statuses;  // of the whole answers that must arrive, in order
    bool closes;                // else a further request on the connection is answered
    std::string field = {};     // a field line the first answer holds
    bool slow = false;          // read a little at a time
  } cases[] = {
      // Answers already sent arrive whole although unread bytes wait at the close.
      {"a body over the bound, read slowly",
       kLatest + "Content-Length: " + std::to_string(big_body.size()) + "\r\n\r\n" + big_body,
       {200},
       true,
       "Connection: close",
       true},
      {"a chunked body, read slowly",
       kLatest + "Transfer-Encoding: chunked\r\n\r\n" + chunked,
       {200},
       true,
       "Connection: close",
       true},
      {"a sixth pipelined request, read slowly", six, {200, 200, 200, 200, 200}, true, "", true},
      // Content-Length
      {"two different lengths",
       kLatest + "Content-Length: 0\r\nContent-Length: " + std::to_string(kStatus.size()) +
           "\r\n\r\n" + kStatus,
       {400},
       true},
      {"one length twice",
       kLatest + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}",
       {200},
       false},
      // CR, LF and NUL inside a field value
      {"a bare LF in a value", kLatest + "Connection: close\nX: y\r\n\r\n", {400}, true},
      {"a bare CR in a value", kLatest + "Connection: close\rX: y\r\n\r\n", {400}, true},
      {"a NUL in a value",
       kLatest + "Connection: close" + std::string(1, '\0') + "X: y\r\n\r\n",
       {400},
       true},
      // Host
      {"no Host", "GET /api/talents/status HTTP/1.1\r\n\r\n", {400}, true},
      {"two Host lines", kLatest + "Host: h\r\n\r\n", {400}, true},
      {"a Host that is not one",
       "GET /api/talents/status HTTP/1.1\r\nHost: a b\r\n\r\n",
       {400},
       true},
      {"Host with a port",
       "GET /api/talents/status HTTP/1.1\r\nHost: 127.0.0.1:8787\r\n\r\n",
       {200},
       false},
      {"an empty Host", "GET /api/talents/status HTTP/1.1\r\nHost:\r\n\r\n", {200}, false},
      {"HTTP/1.0 without Host", "GET /api/talents/status HTTP/1.0\r\n\r\n", {200}, true},
      // Connection is a list of tokens
      {"close in a list",
       kLatest + "Connection: TE, close\r\n\r\n",
       {200},
       true,
       "Connection: close"},
      {"close on a second line",
       kLatest + "Connection: TE\r\nConnection: CLOSE\r\n\r\n",
       {200},
       true},
      {"keep-alive in a list, HTTP/1.0",
       "GET /api/talents/status HTTP/1.0\r\nConnection: TE, Keep-Alive\r\n\r\n",
       {200},
       false},
      // Range
      {"If-Range that cannot match",
       kLatest + "If-Range: \"x\"\r\nRange: bytes=0-0\r\n\r\n",
       {200},
       false,
       "Content-Length: " + std::to_string(latest.size())},
      {"an unknown range unit", kLatest + "Range: items=0-5\r\n\r\n", {200}, false},
      {"the unit in another case",
       kLatest + "Range: Bytes=0-0\r\n\r\n",
       {206},
       false,
       "Content-Range: bytes 0-0/" + std::to_string(latest.size())},
      {"a range", kLatest + "Range: bytes=0-0\r\n\r\n", {206}, false},
      {"a range past the end", kLatest + "Range: bytes=999999999-\r\n\r\n", {416}, false},
      // The absolute form of the target
      {"absolute form",
       "GET http://127.0.0.1/api/talents/latest.lua HTTP/1.1\r\nHost: h\r\n\r\n",
       {200},
       false},
      {"absolute form, scheme in capitals, a port and a query",
       "GET HTTP://h:1/api/talents/status?x=1 HTTP/1.1\r\nHost: h\r\n\r\n",
       {200},
       false},
      {"absolute form, unknown path",
       "GET http://h/nowhere HTTP/1.1\r\nHost: h\r\n\r\n",
       {404},
       false},
      {"absolute form with a bad authority",
       "GET http://h[/api/talents/status HTTP/1.1\r\nHost: h\r\n\r\n",
       {400},
       true},
      // Folded field lines
      {"a folded value", kLatest + "Connection:\r\n close\r\n\r\n", {400}, true},
      {"a folded Transfer-Encoding", kLatest + folded_te + "\r\n", {400}, true},
      {"whitespace before the first field",
       "GET /api/talents/status HTTP/1.1\r\n Host: h\r\n\r\n",
       {400},
       true},
      // The request line
      {"a target of 9,000 bytes",
       "GET /api/talents/" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n",
       {414},
       true},
      {"lines ending in bare LF", "GET /api/talents/status HTTP/1.1\nHost: h\n\n", {400}, true},
      {"an HTTP/0.9 request line", "GET /api/talents/status\r\n", {400}, true},
      {"a method not served",
       "POST /api/talents/status HTTP/1.1\r\nHost: h\r\nContent-Length: "
       "2\r\n\r\n{}",
       {405},
       false,
       "Allow: GET, HEAD"},
      {"a body with a bare LF and a NUL after a head",
       "POST /api/talents/status HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\na\n" +
           std::string(1, '\0') + "b",
       {405},
       false},
      {"a method not served, unknown path",
       "DELETE /nowhere HTTP/1.1\r\nHost: h\r\n\r\n",
       {404},
       false},
      {"an unknown method", "FOO /api/talents/status HTTP/1.1\r\nHost: h\r\n\r\n", {501}, false},
      {"a method in lower case",
       "get /api/talents/status HTTP/1.1\r\nHost: h\r\n\r\n",
       {501},
       false},
      {"a method that is not a token",
       "G(T /api/talents/status HTTP/1.1\r\nHost: h\r\n\r\n",
       {400},
       true},
      {"a NUL in the target",
       "GET /api/talents/status" + std::string(1, '\0') + " HTTP/1.1\r\nHost: h\r\n\r\n",
       {400},
       true},
  };
  for (const auto& c : cases) {
    // Every failure inside this iteration is reported under the case's name.
    SCOPED_TRACE(c.name);
    Socket s(service.port, c.slow ? 4096 : 0);
    // A negative descriptor means the connection could not be made, and the test stops.
    ASSERT_GE(s.fd, 0);
    // Sent from a thread: a large request fills the buffers before its answer is read.
    std::thread sender([&] { s.send(c.bytes); });
    // Delaying the first read lets the service answer, and possibly close, while all of its output
    // is still unread. This is the state the slow cases test.
    if (c.slow) std::this_thread::sleep_for(300ms);
    std::string got;
    std::vector<Answer> answers;
    bool closed = false;
    // The loop stops at the first of three events: the peer closes, as many answers as expected
    // have arrived, or three seconds have passed.
    for (auto until = std::chrono::steady_clock::now() + 3s;
         !closed && answers.size() < c.statuses.size() &&
         std::chrono::steady_clock::now() < until;) {
      // Slow cases wait longer per read and take smaller pieces with a pause between them. This is
      // how `slow` reads a little at a time.
      got += s.read_all(c.slow ? 50ms : 20ms, closed, c.slow ? 2048 : 4096, c.slow ? 1ms : 0ms);
      // A partial answer stays in `got`, so the next read can complete it.
      auto more = split_answers(got);
      answers.insert(answers.end(), more.begin(), more.end());
    }
    // A closing case may have all its answers before the close arrives. Up to two seconds more are
    // given for the close, and anything read meanwhile is split as well.
    if (c.closes && !closed) got += s.read_all(2s, closed);
    auto more = split_answers(got);
    answers.insert(answers.end(), more.begin(), more.end());
    std::vector<int> statuses;
    for (const auto& a : answers) statuses.push_back(a.status);
    // The whole list must match in order, so an extra answer fails as surely as a missing one.
    EXPECT_EQ(statuses, c.statuses) << "left over: " << got.substr(0, 200);
    // Anything left over is either a cut answer or bytes that do not begin with a status line.
    EXPECT_TRUE(got.empty()) << "a cut answer: " << got.substr(0, 200);
    for (const auto& a : answers) {
      // Error answers must carry a current Date as well.
      EXPECT_TRUE(dated_now(a.head)) << a.head;
      // Only a 200 body that begins with the table name is the document. Status JSON and 206 parts
      // are not compared with it.
      if (a.status == 200 && a.body.starts_with("OrvaneKeltorTalentsDB")) {
        EXPECT_TRUE(a.body == latest) << "not the published text";
      }
    }
    // The CRLFs on both sides make the expected field match a whole line, so "Content-Length: 12"
    // cannot match a length of 123.
    if (!answers.empty() && !c.field.empty()) {
      EXPECT_NE(answers[0].head.find("\r\n" + c.field + "\r\n"), std::string::npos)
          << answers[0].head;
    }
    if (c.closes) {
      EXPECT_TRUE(closed);
      // The peer must end the connection with FIN, not with a reset.
      EXPECT_FALSE(s.reset) << "closed with a reset";
    } else {
      // Still open and in step: the next request is answered.
      EXPECT_FALSE(closed);
      // If the service had misjudged where the case's request ended, this probe would be read out
      // of step and would not get a lone 200.
      s.send(kStatus);
      std::string next;
      for (auto until = std::chrono::steady_clock::now() + 2s;
           !closed && std::chrono::steady_clock::now() < until;) {
        next += s.read_all(20ms, closed);
        // split_answers erases what it takes, so a copy is tested here and the full text is still
        // there for the split after the loop.
        std::string copy = next;
        if (!split_answers(copy).empty()) break;
      }
      auto after = split_answers(next);
      EXPECT_TRUE(after.size() == 1 && after[0].status == 200) << next.substr(0, 200);
    }
    ::shutdown(s.fd, SHUT_RDWR);  // a sender still blocked ends
    // The sender holds `s` by reference, so it must be joined before `s` leaves scope at the end
    // of the iteration.
    sender.join();
  }
}

}  // namespace
}  // namespace talent_service
