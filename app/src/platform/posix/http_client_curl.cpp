// libcurl behind HttpClient. Each transfer is driven on the calling thread through a multi
// handle of its own: get() drives it until the final answer's head is in, and the write
// callback pauses the transfer at the first body byte until the caller asks for the body.
// libcurl follows the redirects; the head handed back is the final answer's.
#include <curl/curl.h>

#include <exception>
#include <mutex>

#include "common/ascii.h"
#include "platform/http_client.h"

namespace tessarine::platform {
namespace {

// Passed to CURLOPT_MAXREDIRS: one redirect more ends the transfer with CURLE_TOO_MANY_REDIRECTS,
// which wait_head reports as a Redirect error.
constexpr long kMaxRedirects = 10;
// A hint only: a Content-Length above this is not trusted for the initial reservation.
constexpr uint64_t kMaxReserve = uint64_t{1} << 30;

// std::call_once runs curl_global_init once per process, on whichever thread builds the first
// client, and makes any racing caller wait for it to finish.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Cuts blanks and tabs from the front, and blanks, tabs and line endings from the back, so "
// text/html\r\n" becomes "text/html".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Parses an address; the answer is its normalised form, or nothing when it does not parse.
std::optional<std::string> parse_url(const std::string& text, std::string* scheme) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  char* whole = nullptr;
  char* part = nullptr;
  // CURLU_NON_SUPPORT_SCHEME lets any scheme parse, so CurlClient::get can reject the scheme
  // itself and report the address with the error.
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &whole, 0) == CURLUE_OK) {
    out = whole;
    // The scheme is written only on success; on failure the caller's string keeps its old value.
    if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) *scheme = part;
  }
  // curl_free accepts null, so both strings are freed whichever of the gets succeeded.
  curl_free(whole);
  curl_free(part);
  curl_url_cleanup(u);
  return out;
}

// The address libcurl used last, after any redirects, or an empty string when libcurl reports
// none.
std::string effective_url(CURL* easy) {
  char* url = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
  return url ? url : "";
}

// One request: its easy handle, the multi handle that drives it, and what came back.
class Transfer {
 public:
  Transfer() = default;
  // The easy handle leaves the multi handle before either is cleaned up; every step checks for
  // null, so a Transfer whose configure failed part way is torn down too.
  ~Transfer() {
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    curl_slist_free_all(request_headers_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  bool configure(const std::string& url, std::optional<std::chrono::milliseconds> timeout,
                 const HttpClientOptions& options) {
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    // On failure the handle that was created is left for the destructor to free.
    if (!easy_ || !multi_) return false;
    // The same list limits the first request and every redirect, so an https_only client cannot be
    // sent on to plain http.
    const char* protocols = options.https_only ? "https" : "http,https";
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    // CURLOPT_NOSIGNAL stops libcurl from using signals for its timeouts, since transfers may run
    // on any thread.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    // Headers from a proxy's CONNECT answer never reach header_line, so they cannot be taken for
    // the final head.
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    // This is a limit on the whole transfer, body included, so read() can also end with
    // CURLE_OPERATION_TIMEDOUT.
    if (timeout) curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout->count()));
    // A rate below 1 byte per second for stall_limit's count of seconds aborts the transfer, so
    // only a fully stalled connection counts.
    if (options.stall_limit) {
      curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(options.stall_limit->count()));
    }
    // Each header is sent as "Name: value"; libcurl keeps only a pointer to the list, so it lives
    // in request_headers_ until the destructor.
    for (const auto& [name, value] : options.headers)
      request_headers_ = curl_slist_append(request_headers_, (name + ": " + value).c_str());
    if (request_headers_) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, request_headers_);
    if (options.user_agent) curl_easy_setopt(easy_, CURLOPT_USERAGENT, options.user_agent->c_str());
    if (options.ca_file) curl_easy_setopt(easy_, CURLOPT_CAINFO, options.ca_file->c_str());
    // Adding the handle only queues the transfer; nothing goes out until step() drives it.
    return curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }

  // Drives the transfer until the final answer's head is in; the failure that came first
  // otherwise.
  std::optional<HttpError> wait_head() {
    while (!head_ && !done_) step();
    if (head_) return std::nullopt;
    // The transfer failed while following a redirect, so these causes are blamed on that redirect
    // and name the address that sent it; the extra true marks a redirect to a protocol that is not
    // allowed.
    if (redirected_) {
      switch (result_) {
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_URL_MALFORMAT:
          return HttpError{HttpError::Kind::Redirect, redirect_from_};
        case CURLE_UNSUPPORTED_PROTOCOL:
          return HttpError{HttpError::Kind::Redirect, redirect_from_, true};
        default:
          break;
      }
    }
    // With no redirect involved, a bad or disallowed address is a Builder error; any other failure
    // before the head, e.g. a refused connection or a timeout, is a Request error.
    const auto kind = result_ == CURLE_UNSUPPORTED_PROTOCOL || result_ == CURLE_URL_MALFORMAT
                          ? HttpError::Kind::Builder
                          : HttpError::Kind::Request;
    return HttpError{kind, effective_url(easy_)};
  }

  int status() const { return status_; }
  const std::string& url() const { return url_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

  // A missing header, or one libcurl did not take a length from (-1), is never malformed;
  // otherwise our own parse must succeed and agree with libcurl's number.
  bool length_malformed() const {
    const std::optional<std::string> value = header("Content-Length");
    if (!value) return false;
    curl_off_t theirs = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &theirs);
    const std::optional<uint64_t> ours = parse_content_length(*value);
    return theirs >= 0 && (!ours || *ours != static_cast<uint64_t>(theirs));
  }

  // Names match without regard to ASCII case, and the first match wins, so a repeated header gives
  // only its first value.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers_)
      if (ascii_iequal(n, name)) return v;
    return std::nullopt;
  }

  // Hands the body to `sink` until it ends, fails or the sink stops it.
  Result<Unit, HttpError> read(const HttpChunkFn& sink) {
    // The body can be read only once; reading_ is set before the length check, so even a read
    // refused for a bad length blocks any later one.
    if (reading_) return Err(HttpError{HttpError::Kind::Body, std::nullopt});
    reading_ = true;
    if (length_malformed()) return Err(HttpError{HttpError::Kind::Body, std::nullopt});
    sink_ = &sink;
    // paused_ is set only when a body byte came in before there was a sink; resuming makes libcurl
    // call body_data again with the held data, which now goes to the sink.
    if (paused_) {
      paused_ = false;
      // Hands over what arrived with the head, at once.
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
    while (!done_ && !stopped_ && !failure_) step();
    sink_ = nullptr;
    // The sink's exception is thrown again here, outside libcurl's callbacks, after sink_ has been
    // cleared.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    // A sink that stopped early counts as success, even though libcurl ends that transfer with a
    // write error.
    if (stopped_ || result_ == CURLE_OK) return Unit{};
    if (result_ == CURLE_OPERATION_TIMEDOUT)
      return Err(HttpError{HttpError::Kind::Decode, std::nullopt});
    return Err(HttpError{HttpError::Kind::Body, std::nullopt});
  }

 private:
  // One round: let libcurl work, collect a completion message, then wait for activity unless there
  // is nothing to wait for.
  void step() {
    int running = 0;
    // A failure of the multi handle ends the transfer; CURLE_OUT_OF_MEMORY is recorded so that
    // later checks see a failure code rather than CURLE_OK.
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      done_ = true;
      result_ = CURLE_OUT_OF_MEMORY;
      return;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      // Each multi handle drives a single easy handle, so a done message is this transfer's
      // result.
      if (msg->msg != CURLMSG_DONE) continue;
      done_ = true;
      result_ = msg->data.result;
    }
    // No waiting once there is nothing left to drive; a head without a sink is the point where
    // wait_head stops driving.
    if (done_ || stopped_ || failure_ || (head_ && !sink_)) return;
    // Waits at most 1000 ms, so the loops above check their flags again at least once a second.
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }

  // libcurl's C entry points: `self` is the Transfer passed as HEADERDATA or WRITEDATA, and size *
  // n is the byte count.
  static size_t on_header(char* data, size_t size, size_t n, void* self) {
    return static_cast<Transfer*>(self)->header_line(std::string_view(data, size * n));
  }
  static size_t on_write(char* data, size_t size, size_t n, void* self) {
    return static_cast<Transfer*>(self)->body_data(data, size * n);
  }

  size_t header_line(std::string_view line) {
    // Lines after the final head are still accepted with their full length, because a shorter
    // answer would make libcurl abort the transfer.
    if (head_) return line.size();  // trailers of a chunked body
    // A status line begins a new answer, so headers kept from an earlier one (a 1xx or a followed
    // redirect) are dropped.
    if (line.starts_with("HTTP/")) {
      hop_headers_.clear();
      hop_location_ = false;
      return line.size();
    }
    // Only lines with text are headers, and a line without a colon is skipped; the blank line that
    // ends a head goes on below.
    if (!trim(line).empty()) {
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view name = line.substr(0, colon), value = trim(line.substr(colon + 1));
        if (ascii_iequal(name, "Location") && !value.empty()) hop_location_ = true;
        hop_headers_.emplace_back(std::string(name), std::string(value));
      }
      return line.size();
    }
    // At the blank line, CURLINFO_RESPONSE_CODE holds the code of the answer whose head has just
    // ended.
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    // A 100 Continue is followed by another status line, which starts a new hop_headers_.
    if (code / 100 == 1) return line.size();  // an interim answer; the real one follows
    // Only a 3xx that carries a Location is followed; a 304, or a 3xx without one, becomes the
    // final head.
    if (code / 100 == 3 && hop_location_) {
      // libcurl follows it: the head wanted is the next hop's.
      redirected_ = true;
      // Read now, before libcurl moves on, so it names the address that sent the redirect.
      redirect_from_ = effective_url(easy_);
      return line.size();
    }
    redirected_ = false;
    status_ = static_cast<int>(code);
    url_ = effective_url(easy_);
    // Moving the headers leaves hop_headers_ empty; only the final answer's headers are kept.
    headers_ = std::move(hop_headers_);
    head_ = true;
    return line.size();
  }

  size_t body_data(const char* data, size_t len) {
    // Inside get() there is no sink yet: CURL_WRITEFUNC_PAUSE keeps this chunk in libcurl until
    // read() resumes the transfer.
    if (!sink_) {
      paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    try {
      // Returning len accepts the chunk; a sink answering false sets stopped_.
      if ((*sink_)(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), len)))
        return len;
      stopped_ = true;
    } catch (...) {
      // Thrown again on the caller's side of libcurl.
      failure_ = std::current_exception();
    }
    // Returning 0 for a chunk that is not empty makes libcurl end the transfer with a write error,
    // which stops the loop in read().
    return 0;
  }

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* request_headers_ = nullptr;

  // The answer being received: reset at each status line, filled line by line.
  std::vector<std::pair<std::string, std::string>> hop_headers_;
  bool hop_location_ = false;
  bool redirected_ = false;    // the last answer so far was a redirect being followed
  std::string redirect_from_;  // the address that answered it

  // Set once, for the final answer, by header_line; status_, url_ and headers_ stay as they are
  // from then on.
  bool head_ = false;
  int status_ = 0;
  std::string url_;
  std::vector<std::pair<std::string, std::string>> headers_;

  // Set by step() from the completion message, or from a failure of the multi handle.
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  // paused_: libcurl holds a chunk; stopped_: the sink answered false; sink_ points at read()'s
  // argument only while read() runs; failure_: the sink's exception.
  bool paused_ = false;
  bool reading_ = false;
  bool stopped_ = false;
  const HttpChunkFn* sink_ = nullptr;
  std::exception_ptr failure_;
};

// Owns the Transfer: status, address and headers come from the final head, which is complete by
// the time get() returns, and the body is pulled through read().
class CurlResponse final : public HttpResponse {
 public:
  explicit CurlResponse(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}

  int status() const override { return t_->status(); }
  const std::string& url() const override { return t_->url(); }
  std::optional<std::string> header(std::string_view name) const override {
    return t_->header(name);
  }
  bool content_length_malformed() const override { return t_->length_malformed(); }

  Result<std::vector<uint8_t>, HttpError> bytes() override {
    std::vector<uint8_t> body;
    // Content-Length only sizes the first reservation, and only up to kMaxReserve (1 GiB), e.g. a
    // header of 2 GiB reserves nothing; a wrong value costs reallocation, not data.
    if (auto len = content_length(); len && *len <= kMaxReserve) body.reserve(*len);
    auto r = t_->read([&](std::span<const uint8_t> chunk) {
      body.insert(body.end(), chunk.begin(), chunk.end());
      return true;
    });
    if (!r) return Err(std::move(r).error());
    return body;
  }

  Result<Unit, HttpError> read_chunks(const HttpChunkFn& on_chunk) override {
    return t_->read(on_chunk);
  }

 private:
  std::unique_ptr<Transfer> t_;
};

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(HttpClientOptions options) : options_(std::move(options)) {}

  // Parses and normalises the address, appends the query, checks the scheme, then drives the
  // transfer until the head is in, leaving the body paused for the response.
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
    // https always passes, http only without https_only, and any other scheme, e.g. ftp, fails
    // here together with its address.
    if (scheme != "https" && (options_.https_only || scheme != "http"))
      return Err(HttpError{HttpError::Kind::Builder, *url});

    auto transfer = std::make_unique<Transfer>();
    // The request's own timeout wins over the client's; with neither set there is no limit on the
    // whole transfer.
    if (!transfer->configure(*url, request.timeout ? request.timeout : options_.timeout, options_))
      return Err(HttpError{HttpError::Kind::Builder, *url});
    if (auto e = transfer->wait_head()) return Err(std::move(*e));
    return std::unique_ptr<HttpResponse>(std::make_unique<CurlResponse>(std::move(transfer)));
  }

 private:
  HttpClientOptions options_;
};

}  // namespace

// Building does not touch the network and never fails; the options are copied into the client and
// used for each get().
Result<std::unique_ptr<HttpClient>, HttpError> HttpClient::build(HttpClientOptions options) {
  global_init_once();
  return std::unique_ptr<HttpClient>(std::make_unique<CurlClient>(std::move(options)));
}

}  // namespace tessarine::platform
