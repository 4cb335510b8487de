/*
 * An epoll-based HTTP/1.x server: run() makes one or more loops, each with its own epoll set and
 * eventfd, all watching the one listening socket, plus a pool of worker threads. A loop accepts
 * connections, reads heads with find_head_end and parse_head, and answers routed GET and HEAD
 * requests either inline or, for routes marked may_block, by queuing a Job that a worker runs and
 * posts back through the loop's mailbox and eventfd. A connection moves through reading, waiting,
 * writing and lingering: answer() builds the head and body slice, flush() sends them, and scan()
 * closes connections past their limits about every 100 ms. bind() must come before run(); stop()
 * only sets a flag the loops poll, and the destructor joins loops before workers.
 */
#include "http_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "common/ascii.h"
#include "common/http_reason.h"
#include "http_head.h"

namespace talent_service {
namespace {

using Clock = std::chrono::steady_clock;

// The keep-alive terms the service has always announced.
constexpr int kKeepAliveSeconds = 5;
// take_request sets say_close once served reaches this, so the fifth request's answer says close.
constexpr int kRequestsPerConnection = 5;
// A request body is read and dropped up to this size; past it the connection ends after the
// answer.
constexpr size_t kMaxDroppedBody = 1 << 20;

// Case-insensitive name order by ASCII lowercase, compared as unsigned bytes so bytes above 0x7F
// sort after ASCII; used to sort answer headers.
bool iless(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(tessarine::ascii_lower(x)) <
           static_cast<unsigned char>(tessarine::ascii_lower(y));
  });
}

// A closing connection goes on reading (and dropping) what the client still sends, so that its
// close sends no reset that would destroy answers still on their way; for this long at most, and
// this many bytes.
constexpr auto kLingerTime = std::chrono::seconds(5);
// drive closes the connection once more than this many bytes have been dropped while lingering.
constexpr size_t kLingerBytes = 4 << 20;

// Now as an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), formatted once a second per thread.
std::string_view http_date() {
  // Each loop thread keeps its own cached text; -1 forces formatting on the first call.
  thread_local time_t shown = -1;
  thread_local char text[32];
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  // The text is rebuilt only when the second changes; the returned view points into the thread's
  // buffer, so answer() copies it into a header at once.
  if (now.tv_sec != shown) {
    static const char kDays[][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char kMonths[][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    ::gmtime_r(&now.tv_sec, &tm);
    // The formatted date is 29 characters, which fits the 32-byte buffer with its NUL.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    shown = now.tv_sec;
  }
  return text;
}

// may_block chooses between running the handler on the loop thread and queuing it for a worker.
struct Route {
  HttpServer::Handler handler;
  bool may_block = false;
};

// kReading goes to kWriting (inline answer or refusal) or kWaiting (job queued); kWaiting goes to
// kWriting when deliver() gets the answer; kWriting goes back to kReading or to kLingering.
enum class State { kReading, kWaiting, kWriting, kLingering };

struct Conn {
  int fd = -1;
  // Tells this connection apart from a later one given the same fd number; deliver() drops answers
  // whose id does not match.
  uint64_t id = 0;
  State state = State::kReading;
  std::string in;              // received, not yet taken
  size_t drop = 0;             // bytes of a request body still to be dropped
  Clock::time_point ready_at;  // when it began to wait for the current request
  Clock::time_point progress;  // last byte of the answer taken by the client
  Clock::time_point linger_until;
  size_t lingered = 0;  // bytes dropped while closing
  int served = 0;
  bool close_after = false;  // the connection ends after this answer
  bool say_close = false;    // and the answer says so (an HTTP/1.0 client is not told)
  bool head_request = false;
  std::string range;  // the pending request's Range header, if any
  bool has_range = false;
  std::string out;  // status line and headers
  std::shared_ptr<const std::string> body;
  // A half-open range [body_from, body_to); both are 0 when there is no body to send.
  size_t body_from = 0, body_to = 0;  // the slice of `body` to send
  // Counts the head first, then the slice; flush() splits it back into the two parts.
  size_t sent = 0;                    // of out + slice
};

}  // namespace

// A worker's answer, addressed by fd and id so deliver() can tell whether the connection is still
// the same one.
struct Done {
  int fd;
  uint64_t id;
  HttpResponse response;
};

struct Loop {
  int epfd = -1;
  int wake = -1;  // eventfd: a handler's answer is ready, or stop
  std::thread thread;
  std::unordered_map<int, std::unique_ptr<Conn>> conns;
  std::mutex mailbox_m;
  std::vector<Done> mailbox;
  // When scan() last ran on this loop.
  Clock::time_point last_scan;

  // Pushes under the lock, then adds 1 to the eventfd; the counter adds up, so several posts may
  // cost one wakeup, and deliver() takes the whole mailbox at once.
  void post(Done d) {
    {
      std::lock_guard lock(mailbox_m);
      mailbox.push_back(std::move(d));
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
  }
};

struct Job {
  Loop* loop;
  int fd;
  uint64_t id;
  const Route* route;
  HttpRequest request;
};

struct HttpServer::Impl {
  ServerLimits limits;
  std::map<std::string, Route> routes;
  // Sent when a handler throws; a 500 with an empty body until on_exception replaces it.
  HttpResponse exception_answer{500, {}, std::make_shared<const std::string>()};
  int listen_fd = -1;
  std::atomic<bool> stopping = false;
  // Connections open across all loops; accept_some reserves a slot before checking the limit.
  std::atomic<size_t> open = 0;
  std::atomic<uint64_t> next_id = 1;
  std::vector<std::unique_ptr<Loop>> loops;

  std::mutex jobs_m;
  std::condition_variable jobs_cv, idle_cv;
  std::deque<Job> jobs;
  // Jobs being run now; with an empty queue it means the workers are idle.
  size_t busy = 0;
  bool workers_stop = false;
  std::vector<std::thread> workers;

  // Any exception from a handler becomes a copy of exception_answer.
  HttpResponse call(const Route& route, const HttpRequest& req) {
    try {
      return route.handler(req);
    } catch (...) {
      return exception_answer;
    }
  }

  // Returns only when workers_stop is set and the queue is empty, so queued jobs are still run
  // before exit; each handler runs with the lock released.
  void worker() {
    std::unique_lock lock(jobs_m);
    for (;;) {
      jobs_cv.wait(lock, [&] { return workers_stop || !jobs.empty(); });
      if (jobs.empty()) return;
      Job job = std::move(jobs.front());
      jobs.pop_front();
      ++busy;
      lock.unlock();
      HttpResponse r = call(*job.route, job.request);
      // The answer goes back to the loop that owns the connection, never straight to the socket.
      job.loop->post({job.fd, job.id, std::move(r)});
      lock.lock();
      --busy;
      idle_cv.notify_all();
    }
  }

  // The fd is copied first because erasing the map entry destroys the Conn that c refers to; c
  // must not be used after this.
  void close_conn(Loop& loop, Conn& c) {
    int fd = c.fd;
    ::close(fd);
    loop.conns.erase(fd);
    --open;
  }

  void accept_some(Loop& loop) {
    // At most 64 accepts per wakeup; the listening socket is level-triggered, so connections left
    // over wake a loop again.
    for (int i = 0; i < 64; ++i) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      // fetch_add returns the old count: with a limit of 100 and 100 open, 100 >= 100, so the
      // connection is closed and the count restored.
      if (open.fetch_add(1) >= limits.max_connections) {
        // Full: refused at once rather than left waiting.
        --open;
        ::close(fd);
        continue;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto c = std::make_unique<Conn>();
      c->fd = fd;
      c->id = next_id++;
      c->ready_at = Clock::now();
      epoll_event ev{};
      // Edge-triggered, so drive() must read and write until EAGAIN; it is called at once below
      // for bytes that came before registration.
      ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
      ev.data.fd = fd;
      if (::epoll_ctl(loop.epfd, EPOLL_CTL_ADD, fd, &ev) != 0) {
        ::close(fd);
        --open;
        continue;
      }
      Conn* raw = c.get();
      loop.conns[fd] = std::move(c);
      drive(loop, *raw);
    }
  }

  // Builds the answer's head and the slice of its body to send.
  void answer(Conn& c, HttpResponse r) {
    std::vector<std::pair<std::string, std::string>> h = std::move(r.headers);
    std::shared_ptr<const std::string> body = r.body ? std::move(r.body) : nullptr;
    size_t size = body ? body->size() : 0;
    size_t from = 0, to = size;  // [from, to)
    // A range applies only to a 200 answer to a non-HEAD request.
    if (c.has_range && !c.head_request && r.status == 200) {
      size_t a = 0, b = 0;
      bool whole = false;
      // An unmet range turns the answer into a 416 and drops the handler's headers and body.
      if (!parse_range(c.range, size, a, b, whole)) {
        r.status = 416;
        h.clear();
        body = nullptr;
        from = to = size = 0;
      } else if (!whole) {
        // For a 1000-byte body and "bytes=-100": a=900, b=999, Content-Range "bytes 900-999/1000",
        // and the slice [900, 1000) gives Content-Length 100.
        r.status = 206;
        h.emplace_back("Content-Range", "bytes " + std::to_string(a) + "-" + std::to_string(b) +
                                            "/" + std::to_string(size));
        from = a;
        to = b + 1;
      }
    }
    if (c.head_request) h.emplace_back("Accept-Ranges", "bytes");
    // For HEAD the range was skipped, so this is the full body's length even though no body is
    // sent.
    h.emplace_back("Content-Length", std::to_string(to - from));
    h.emplace_back("Date", http_date());
    if (c.say_close)
      h.emplace_back("Connection", "close");
    else
      h.emplace_back("Keep-Alive", "timeout=" + std::to_string(kKeepAliveSeconds) +
                                       ", max=" + std::to_string(kRequestsPerConnection));
    // The stable sort keeps repeated header names in the handler's order.
    std::stable_sort(h.begin(), h.end(),
                     [](const auto& x, const auto& y) { return iless(x.first, y.first); });
    c.out = "HTTP/1.1 " + std::to_string(r.status) + " ";
    c.out += tessarine::http_reason_phrase(r.status);
    c.out += "\r\n";
    for (const auto& [k, v] : h) c.out += k + ": " + v + "\r\n";
    c.out += "\r\n";
    if (c.head_request) body = nullptr;
    c.body = std::move(body);
    c.body_from = c.body ? from : 0;
    c.body_to = c.body ? to : 0;
    c.sent = 0;
    c.state = State::kWriting;
    c.progress = Clock::now();
  }

  enum class Flush { kDone, kBlocked, kClosed };

  Flush flush(Loop& loop, Conn& c) {
    for (;;) {
      size_t head_left = c.sent < c.out.size() ? c.out.size() - c.sent : 0;
      size_t body_done = c.sent > c.out.size() ? c.sent - c.out.size() : 0;
      size_t body_len = c.body_to - c.body_from;
      if (head_left == 0 && body_done >= body_len) return Flush::kDone;
      iovec iov[2];
      int n = 0;
      if (head_left) iov[n++] = {c.out.data() + c.sent, head_left};
      if (body_done < body_len)
        iov[n++] = {const_cast<char*>(c.body->data()) + c.body_from + body_done,
                    body_len - body_done};
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = static_cast<size_t>(n);
      // MSG_NOSIGNAL stops a write to a peer that has gone from raising SIGPIPE.
      ssize_t w = ::sendmsg(c.fd, &msg, MSG_NOSIGNAL);
      if (w > 0) {
        c.sent += static_cast<size_t>(w);
        c.progress = Clock::now();
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Flush::kBlocked;
      // Nothing written with no EINTR or EAGAIN, or any other error, ends the connection; kClosed
      // tells callers that c no longer exists.
      close_conn(loop, c);
      return Flush::kClosed;
    }
  }

  // Takes one request from the received bytes, if a whole head is there; false when more bytes
  // are needed.
  bool take_request(Loop& loop, Conn& c) {
    // The previous request's body is dropped before any head is looked for; while bytes are still
    // owed, more must be read.
    if (c.drop) {
      size_t n = std::min(c.drop, c.in.size());
      c.in.erase(0, n);
      c.drop -= n;
      if (c.drop) return false;
    }
    int error = 0;
    size_t end = find_head_end(c.in, limits.max_head, error);
    if (error) {
      refuse(c, error);
      return true;
    }
    if (end == 0) return false;
    HttpRequest req;
    // end is just past the blank line, so end - 4 leaves the last field without its CRLF.
    bool ok = parse_head(std::string_view(c.in).substr(0, end - 4), req);
    c.in.erase(0, end);
    if (!ok) {
      refuse(c, 400);
      return true;
    }
    c.served++;
    // Only say_close is announced; an HTTP/1.0 client without keep-alive is closed on without
    // being told.
    c.say_close = c.served >= kRequestsPerConnection || req.close;
    c.close_after = c.say_close || (req.version == "HTTP/1.0" && !req.keep_alive);
    // A body over 1 MiB is not dropped in place: the connection ends after the answer, and
    // lingering reads and discards it.
    if (req.content_length > kMaxDroppedBody)
      c.close_after = c.say_close = true;
    else
      c.drop = req.content_length;
    // A body framed by Transfer-Encoding has no length here to skip, so the connection ends after
    // the answer.
    if (req.transfer_encoding) c.close_after = c.say_close = true;
    c.head_request = req.method == "HEAD";
    // The service gives no validator, so an If-Range never matches: the whole body is sent.
    const std::string* range = req.header("If-Range") ? nullptr : req.header("Range");
    c.has_range = range != nullptr;
    c.range = range ? *range : std::string();

    // An unknown method is checked before the route, so it gets 501 even on an unknown path; these
    // error answers clear has_range.
    if (!known_method(req.method)) {
      c.has_range = false;
      answer(c, {501, {}, nullptr});
      return true;
    }
    auto route = routes.find(req.path);
    if (route == routes.end()) {
      c.has_range = false;
      answer(c, {404, {}, nullptr});
      return true;
    }
    if (req.method != "GET" && req.method != "HEAD") {
      c.has_range = false;
      answer(c, {405, {{"Allow", "GET, HEAD"}}, nullptr});
      return true;
    }
    if (!route->second.may_block) {
      answer(c, call(route->second, req));
      return true;
    }
    // While waiting, drive() reads nothing; bytes already in c.in stay there until the answer is
    // delivered.
    c.state = State::kWaiting;
    {
      std::lock_guard lock(jobs_m);
      // The job carries fd and id rather than a Conn pointer, and deliver() matches them when the
      // answer returns.
      jobs.push_back({&loop, c.fd, c.id, &route->second, std::move(req)});
    }
    jobs_cv.notify_one();
    return true;
  }

  void refuse(Conn& c, int status) {
    // The stream cannot be followed past a head that is not one.
    c.close_after = c.say_close = true;
    c.has_range = c.head_request = false;
    c.in.clear();
    c.drop = 0;
    answer(c, {status, {}, nullptr});
  }

  // The last answer is out: ends the sending side and drops what still comes, until the client
  // closes too or the bounds run out.
  void linger(Conn& c) {
    ::shutdown(c.fd, SHUT_WR);
    c.state = State::kLingering;
    c.linger_until = Clock::now() + kLingerTime;
    c.lingered = 0;
    c.in.clear();
    c.drop = 0;
  }

  // Moves a connection on as far as it can go without waiting.
  void drive(Loop& loop, Conn& c) {
    char buf[16384];
    for (;;) {
      // Nothing is read until the worker's answer arrives through deliver().
      if (c.state == State::kWaiting) return;
      if (c.state == State::kWriting) {
        Flush f = flush(loop, c);
        // Blocked waits for the next edge; on kClosed c is gone, so returning at once is required.
        if (f != Flush::kDone) return;
        c.body = nullptr;
        c.out.clear();
        if (c.close_after) {
          linger(c);
        } else {
          c.state = State::kReading;
          c.ready_at = Clock::now();
        }
      }
      // true means the state changed, so the loop goes round to send the answer; false means more
      // bytes are needed.
      if (c.state == State::kReading && take_request(loop, c)) continue;
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) {
        if (c.state == State::kReading) {
          c.in.append(buf, static_cast<size_t>(n));
          continue;
        }
        // While lingering, bytes are counted and thrown away, not kept.
        c.lingered += static_cast<size_t>(n);
        // Past the byte bound, like n == 0 (the peer closed), it falls through to close_conn.
        if (c.lingered <= kLingerBytes) continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // Edge-triggered: once the socket is drained, the next event resumes this connection.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      close_conn(loop, c);
      return;
    }
  }

  void deliver(Loop& loop) {
    // Swapping under the lock keeps it short; the answers are then handled with it released.
    std::vector<Done> done;
    {
      std::lock_guard lock(loop.mailbox_m);
      done.swap(loop.mailbox);
    }
    for (auto& d : done) {
      auto it = loop.conns.find(d.fd);
      // A missing fd, or one reused by a newer connection, means the answer is stale and is
      // dropped.
      if (it == loop.conns.end() || it->second->id != d.id) continue;
      Conn& c = *it->second;
      answer(c, std::move(d.response));
      drive(loop, c);
    }
  }

  // Ends the connections that are past their time.
  void scan(Loop& loop, Clock::time_point now) {
    // Late connections are collected first because close_conn erases from the map being walked.
    std::vector<Conn*> late;
    for (auto& [fd, c] : loop.conns) {
      if (c->state == State::kReading) {
        // A connection with nothing pending gets limits.idle; once part of a head or an owed body
        // is there it gets limits.request, both timed from ready_at. Waiting connections are never
        // timed out here.
        auto limit = c->in.empty() && c->drop == 0 ? limits.idle : limits.request;
        if (now - c->ready_at > limit) late.push_back(c.get());
      } else if (c->state == State::kWriting) {
        if (now - c->progress > limits.send_stall) late.push_back(c.get());
      } else if (c->state == State::kLingering) {
        if (now > c->linger_until) late.push_back(c.get());
      }
    }
    for (Conn* c : late) close_conn(loop, *c);
  }

  void run_loop(Loop& loop) {
    epoll_event events[256];
    loop.last_scan = Clock::now();
    while (!stopping) {
      // The 100 ms timeout bounds both how long stop() takes to be seen and the scan cadence.
      int n = ::epoll_wait(loop.epfd, events, 256, 100);
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == listen_fd) {
          accept_some(loop);
        } else if (fd == loop.wake) {
          uint64_t v;
          [[maybe_unused]] ssize_t r = ::read(loop.wake, &v, sizeof v);
          deliver(loop);
        } else {
          auto it = loop.conns.find(fd);
          if (it != loop.conns.end()) drive(loop, *it->second);
        }
      }
      auto now = Clock::now();
      if (now - loop.last_scan >= std::chrono::milliseconds(100)) {
        scan(loop, now);
        loop.last_scan = now;
      }
    }
    // On stop every connection of this loop is closed, including waiting ones whose answers may
    // still be posted.
    for (auto& [fd, c] : loop.conns) {
      ::close(fd);
      --open;
    }
    loop.conns.clear();
  }
};

HttpServer::HttpServer(ServerLimits limits) : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
}

// The loops stop before the workers, so no new jobs are queued; workers still finish queued jobs;
// the epoll and eventfd descriptors are closed only after every thread is joined.
HttpServer::~HttpServer() {
  stop();
  for (auto& loop : impl_->loops)
    if (loop->thread.joinable()) loop->thread.join();
  {
    std::lock_guard lock(impl_->jobs_m);
    impl_->workers_stop = true;
  }
  impl_->jobs_cv.notify_all();
  for (auto& w : impl_->workers)
    if (w.joinable()) w.join();
  for (auto& loop : impl_->loops) {
    if (loop->epfd >= 0) ::close(loop->epfd);
    if (loop->wake >= 0) ::close(loop->wake);
  }
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
}

// Routes match the exact percent-decoded path; registering the same path again replaces its
// handler.
void HttpServer::get(std::string path, Handler handler, bool may_block) {
  impl_->routes[std::move(path)] = Route{std::move(handler), may_block};
}

void HttpServer::on_exception(HttpResponse response) {
  impl_->exception_answer = std::move(response);
}

// Returns the bound port, so port 0 yields the port the system chose, or -1 on failure; the first
// address that binds and listens is kept.
int HttpServer::bind(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a; a = a->ai_next) {
    // Non-blocking, so accept_some's loop ends with EAGAIN instead of waiting.
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 1024) == 0) break;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd < 0) return -1;
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  impl_->listen_fd = fd;
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

// Blocks the caller, which runs loop 0 itself; returns false when bind() has not succeeded or a
// loop cannot be set up, before any thread starts.
bool HttpServer::run() {
  Impl& s = *impl_;
  if (s.listen_fd < 0) return false;
  // A count of 0 loops or workers is taken as 1.
  for (unsigned i = 0; i < std::max(1u, s.limits.loops); ++i) {
    auto loop = std::make_unique<Loop>();
    loop->epfd = ::epoll_create1(EPOLL_CLOEXEC);
    loop->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (loop->epfd < 0 || loop->wake < 0) return false;
    epoll_event ev{};
    // Each new connection wakes one loop only.
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.fd = s.listen_fd;
    if (::epoll_ctl(loop->epfd, EPOLL_CTL_ADD, s.listen_fd, &ev) != 0) return false;
    ev.events = EPOLLIN;
    ev.data.fd = loop->wake;
    if (::epoll_ctl(loop->epfd, EPOLL_CTL_ADD, loop->wake, &ev) != 0) return false;
    s.loops.push_back(std::move(loop));
  }
  for (unsigned i = 0; i < std::max(1u, s.limits.workers); ++i)
    s.workers.emplace_back([&s] { s.worker(); });
  for (size_t i = 1; i < s.loops.size(); ++i) {
    Loop* l = s.loops[i].get();
    l->thread = std::thread([&s, l] { s.run_loop(*l); });
  }
  s.run_loop(*s.loops[0]);
  for (size_t i = 1; i < s.loops.size(); ++i)
    if (s.loops[i]->thread.joinable()) s.loops[i]->thread.join();
  return true;
}

void HttpServer::stop() {
  // The loops look at it at least every 100 ms.
  impl_->stopping = true;
}

// True once no job is queued or running, false if the limit passes first; workers signal idle_cv
// after each job.
bool HttpServer::wait_for_handlers(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->jobs_m);
  return impl_->idle_cv.wait_for(lock, limit,
                                 [&] { return impl_->busy == 0 && impl_->jobs.empty(); });
}

}  // namespace talent_service
