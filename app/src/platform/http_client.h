#pragma once
// The blocking HTTP client every request of the program uses (libcurl). A new client per
// request; redirects followed, at most 10 in a row; no header, user agent, cookie, proxy or TLS
// setting of the program's own unless the caller adds one.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace tessarine::platform {

struct HttpError {
  enum class Kind { Builder, Request, Redirect, Body, Decode, Upgrade };
  Kind kind;
  std::optional<std::string> url;  // the request's full address, when known
  // "error sending request for url (http://...)"
  std::string display() const;
};
std::string http_error_display_fmt(const HttpError& e);
// "404 Not Found", "599 <unknown status code>"
std::string http_status_display_fmt(int status);
// WHATWG application/x-www-form-urlencoded serializer.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

struct HttpClientOptions {
  // Client-wide limit on the whole exchange (the default client's is 30 s).
  std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(30);
  std::vector<std::pair<std::string, std::string>> headers = {};  // extra request headers
  std::optional<std::string> user_agent = {};
  // An exchange that moves no byte for this long fails as timed out, whatever its total limit.
  std::optional<std::chrono::seconds> stall_limit = {};
};

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> query = {};  // appended form-urlencoded
  // Per-request limit over the whole exchange, replacing the client's.
  std::optional<std::chrono::milliseconds> timeout = {};
};

// The answer's head is in; the body has not been read yet.
class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  virtual int status() const = 0;
  virtual const std::string& url() const = 0;  // the final address
  // Header value by name (case-insensitive), first occurrence, raw bytes.
  virtual std::optional<std::string> header(std::string_view name) const = 0;
  // The whole body as raw bytes.
  virtual Result<std::vector<uint8_t>, HttpError> bytes() = 0;
  // The body chunk by chunk, as the transport delivers it.
  virtual Result<Unit, HttpError> read_chunks(
      const std::function<void(std::span<const uint8_t>)>& on_chunk) = 0;
};

class HttpClient {
 public:
  static Result<std::unique_ptr<HttpClient>, HttpError> build(HttpClientOptions options = {});
  virtual ~HttpClient() = default;
  // Sends a GET and waits for the answer's head (redirects already followed).
  virtual Result<std::unique_ptr<HttpResponse>, HttpError> get(const HttpRequest& request) = 0;
};

}  // namespace tessarine::platform
