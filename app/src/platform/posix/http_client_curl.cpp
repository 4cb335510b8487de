// libcurl behind HttpClient. Each request runs on a worker thread of its own that drives one
// easy handle through a multi handle; the calling thread waits for the answer's head and then
// for the body only when it asks for it. Redirects are followed here rather than by libcurl
// so that the head handed back is always the final answer's and the count is ours.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/http_client.h"

namespace tessarine::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;
// A hint only: a Content-Length above this is not trusted for the initial reservation.
constexpr uint64_t kMaxReserve = uint64_t{1} << 30;

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;

  std::optional<std::string> get(CURLUPart part) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, 0) != CURLUE_OK) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

// Parses an address; the answer is its normalised form, or nothing when it does not parse.
std::optional<std::string> parse_url(const std::string& text, std::string* scheme) {
  UrlHandle u;
  if (!u.h) return std::nullopt;
  if (curl_url_set(u.h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  if (scheme) *scheme = u.get(CURLUPART_SCHEME).value_or("");
  return u.get(CURLUPART_URL);
}

// Resolves a Location value against the address that answered with it.
std::optional<std::string> resolve_location(const std::string& base, const std::string& loc) {
  UrlHandle u;
  if (!u.h || curl_url_set(u.h, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  if (curl_url_set(u.h, CURLUPART_URL, loc.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return u.get(CURLUPART_URL);
}

// One request's state, shared by the worker thread and the caller's response.
class Transfer {
 public:
  Transfer(std::string url, std::optional<std::chrono::milliseconds> timeout,
           const HttpClientOptions& options)
      : current_url_(std::move(url)), timeout_(timeout) {
    for (const auto& [name, value] : options.headers)
      request_headers_ = curl_slist_append(request_headers_, (name + ": " + value).c_str());
    user_agent_ = options.user_agent;
    stall_limit_ = options.stall_limit;
  }

  ~Transfer() {
    {
      std::lock_guard lock(m_);
      if (!done_) want_ = Want::Abort;
      aborting_ = true;
    }
    cv_.notify_all();
    if (multi_) curl_multi_wakeup(multi_);
    if (worker_.joinable()) worker_.join();
    if (easy_) {
      if (multi_) curl_multi_remove_handle(multi_, easy_);
      curl_easy_cleanup(easy_);
    }
    if (multi_) curl_multi_cleanup(multi_);
    curl_slist_free_all(request_headers_);
  }

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  bool start() {
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (!easy_ || !multi_) return false;
    started_ = Clock::now();
    worker_ = std::thread([this] { run(); });
    return true;
  }

  // Waits for the final answer's head, or for the failure that came before it.
  std::optional<HttpError> wait_head() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return head_ || done_; });
    if (head_) return std::nullopt;
    return error_.value_or(HttpError{HttpError::Kind::Request, current_url_});
  }

  int status() const { return status_; }
  const std::string& final_url() const { return current_url_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

  Result<Unit, HttpError> collect(std::vector<uint8_t>& out) {
    std::unique_lock lock(m_);
    sink_ = &out;
    want_ = Want::Collect;
    cv_.notify_all();
    cv_.wait(lock, [&] { return done_; });
    sink_ = nullptr;
    if (error_) return Err(*error_);
    return Unit{};
  }

  Result<Unit, HttpError> chunks(const std::function<void(std::span<const uint8_t>)>& on_chunk) {
    std::unique_lock lock(m_);
    want_ = Want::Chunks;
    cv_.notify_all();
    for (;;) {
      cv_.wait(lock, [&] { return chunk_ready_ || done_; });
      if (chunk_ready_) {
        std::span<const uint8_t> chunk(chunk_, chunk_len_);
        lock.unlock();
        try {
          on_chunk(chunk);
        } catch (...) {
          lock.lock();
          want_ = Want::Abort;
          chunk_ready_ = false;
          cv_.notify_all();
          throw;
        }
        lock.lock();
        chunk_ready_ = false;
        cv_.notify_all();
        continue;
      }
      if (error_) return Err(*error_);
      return Unit{};
    }
  }

 private:
  enum class Want { Undecided, Collect, Chunks, Abort };

  static size_t on_header(char* data, size_t size, size_t n, void* self) {
    return static_cast<Transfer*>(self)->header_line(std::string_view(data, size * n));
  }
  static size_t on_write(char* data, size_t size, size_t n, void* self) {
    return static_cast<Transfer*>(self)->body_data(data, size * n);
  }

  // Runs on the worker thread.
  size_t header_line(std::string_view line) {
    if (head_) return line.size();  // trailers of a chunked body
    if (line.starts_with("HTTP/")) {
      hop_status_ = 0;
      hop_headers_.clear();
      size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        int code = 0;
        size_t i = sp + 1;
        for (; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
          code = code * 10 + (line[i] - '0');
        hop_status_ = code;
      }
      return line.size();
    }
    if (trim(line).empty()) {
      if (hop_status_ / 100 == 1) return line.size();  // an interim answer; the real one follows
      if (is_followed_redirect(hop_status_)) {
        for (const auto& [name, value] : hop_headers_) {
          if (!iequals(name, "Location")) continue;
          if (auto next = resolve_location(current_url_, value)) {
            redirect_to_ = std::move(next);
            return 0;  // ends this hop without reading its body
          }
          break;
        }
      }
      {
        std::lock_guard lock(m_);
        status_ = hop_status_;
        headers_ = std::move(hop_headers_);
        head_ = true;
      }
      cv_.notify_all();
      return line.size();
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      hop_headers_.emplace_back(std::string(line.substr(0, colon)),
                                std::string(trim(line.substr(colon + 1))));
    }
    return line.size();
  }

  size_t body_data(const char* data, size_t len) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return want_ != Want::Undecided; });
    switch (want_) {
      case Want::Collect:
        sink_->insert(sink_->end(), data, data + len);
        return len;
      case Want::Chunks:
        chunk_ = reinterpret_cast<const uint8_t*>(data);
        chunk_len_ = len;
        chunk_ready_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !chunk_ready_ || want_ == Want::Abort; });
        return want_ == Want::Abort ? 0 : len;
      default:
        return 0;
    }
  }

  void configure_hop(long timeout_ms) {
    curl_easy_reset(easy_);
    curl_easy_setopt(easy_, CURLOPT_URL, current_url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    if (timeout_ms > 0) curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, timeout_ms);
    if (stall_limit_) {
      curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall_limit_->count()));
    }
    if (request_headers_) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, request_headers_);
    if (user_agent_) curl_easy_setopt(easy_, CURLOPT_USERAGENT, user_agent_->c_str());
  }

  // Drives one hop to its end; CURLE_ABORTED_BY_CALLBACK when the caller let go first.
  CURLcode perform_hop() {
    curl_multi_add_handle(multi_, easy_);
    CURLcode rc = CURLE_ABORTED_BY_CALLBACK;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) break;
      int queued = 0;
      bool finished = false;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          rc = msg->data.result;
          finished = true;
        }
      }
      if (finished || running == 0 || aborting_) break;
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
      if (aborting_) break;
    }
    curl_multi_remove_handle(multi_, easy_);
    return rc;
  }

  void finish(std::optional<HttpError> error) {
    {
      std::lock_guard lock(m_);
      error_ = std::move(error);
      done_ = true;
    }
    cv_.notify_all();
  }

  void run() {
    int redirects = 0;
    for (;;) {
      long timeout_ms = 0;
      if (timeout_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(started_ + *timeout_ -
                                                                          Clock::now());
        if (left.count() <= 0) return finish(HttpError{HttpError::Kind::Request, current_url_});
        timeout_ms = static_cast<long>(left.count());
      }
      configure_hop(timeout_ms);
      redirect_to_.reset();
      CURLcode rc = perform_hop();

      if (redirect_to_) {
        if (++redirects > kMaxRedirects)
          return finish(HttpError{HttpError::Kind::Redirect, current_url_});
        std::string scheme;
        auto next = parse_url(*redirect_to_, &scheme);
        if (!next || (scheme != "http" && scheme != "https"))
          return finish(HttpError{HttpError::Kind::Redirect, current_url_});
        current_url_ = std::move(*next);
        continue;
      }
      if (!head_) {
        HttpError::Kind kind = rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT
                                   ? HttpError::Kind::Builder
                                   : HttpError::Kind::Request;
        return finish(HttpError{kind, current_url_});
      }
      if (rc == CURLE_OK) return finish(std::nullopt);
      bool caller_left;
      {
        std::lock_guard lock(m_);
        caller_left = want_ == Want::Abort || aborting_;
      }
      if (caller_left) return finish(HttpError{HttpError::Kind::Body, std::nullopt});
      if (rc == CURLE_OPERATION_TIMEDOUT)
        return finish(HttpError{HttpError::Kind::Decode, std::nullopt});
      return finish(HttpError{HttpError::Kind::Body, std::nullopt});
    }
  }

  // Fixed before the worker starts, or only touched by the worker until head_/done_ is set.
  std::string current_url_;  // the hop's address; the final address once the head is in
  std::optional<std::chrono::milliseconds> timeout_;
  std::optional<std::chrono::seconds> stall_limit_;
  curl_slist* request_headers_ = nullptr;
  std::optional<std::string> user_agent_;
  Clock::time_point started_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  std::thread worker_;
  int hop_status_ = 0;
  std::vector<std::pair<std::string, std::string>> hop_headers_;
  std::optional<std::string> redirect_to_;

  std::mutex m_;
  std::condition_variable cv_;
  std::atomic<bool> aborting_ = false;
  std::atomic<bool> head_ = false;
  bool done_ = false;
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::optional<HttpError> error_;
  Want want_ = Want::Undecided;
  std::vector<uint8_t>* sink_ = nullptr;
  const uint8_t* chunk_ = nullptr;
  size_t chunk_len_ = 0;
  bool chunk_ready_ = false;
};

class CurlResponse final : public HttpResponse {
 public:
  explicit CurlResponse(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}

  int status() const override { return t_->status(); }
  const std::string& url() const override { return t_->final_url(); }

  std::optional<std::string> header(std::string_view name) const override {
    for (const auto& [n, v] : t_->headers())
      if (iequals(n, name)) return v;
    return std::nullopt;
  }

  Result<std::vector<uint8_t>, HttpError> bytes() override {
    std::vector<uint8_t> body;
    if (auto len = content_length(); len && *len <= kMaxReserve) body.reserve(*len);
    auto r = t_->collect(body);
    if (!r) return Err(r.error());
    return body;
  }

  Result<Unit, HttpError> read_chunks(
      const std::function<void(std::span<const uint8_t>)>& on_chunk) override {
    return t_->chunks(on_chunk);
  }

 private:
  std::optional<uint64_t> content_length() const {
    auto v = header("Content-Length");
    if (!v || v->empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : *v) {
      if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
  }

  std::unique_ptr<Transfer> t_;
};

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(HttpClientOptions options) : options_(std::move(options)) {}

  Result<std::unique_ptr<HttpResponse>, HttpError> get(const HttpRequest& request) override {
    std::string scheme;
    auto url = parse_url(request.url, &scheme);
    if (!url) return Err(HttpError{HttpError::Kind::Builder, std::nullopt});
    if (!request.query.empty()) {
      // Appended as text: the URL API would lower-case the serializer's escapes.
      size_t hash = url->find('#');
      std::string fragment = hash == std::string::npos ? "" : url->substr(hash);
      url->resize(url->size() - fragment.size());
      *url += url->find('?') == std::string::npos ? '?' : '&';
      *url += form_urlencode(request.query);
      *url += fragment;
    }
    if (scheme != "http" && scheme != "https")
      return Err(HttpError{HttpError::Kind::Builder, *url});

    auto timeout = request.timeout ? request.timeout : options_.timeout;
    auto transfer = std::make_unique<Transfer>(*url, timeout, options_);
    if (!transfer->start()) return Err(HttpError{HttpError::Kind::Builder, *url});
    if (auto e = transfer->wait_head()) return Err(std::move(*e));
    return std::unique_ptr<HttpResponse>(std::make_unique<CurlResponse>(std::move(transfer)));
  }

 private:
  HttpClientOptions options_;
};

}  // namespace

Result<std::unique_ptr<HttpClient>, HttpError> HttpClient::build(HttpClientOptions options) {
  global_init_once();
  return std::unique_ptr<HttpClient>(std::make_unique<CurlClient>(std::move(options)));
}

}  // namespace tessarine::platform
