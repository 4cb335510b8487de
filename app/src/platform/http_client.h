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
  enum class Kind { Builder, Request, Redirect, Body, Decode };
  Kind kind;
  std::optional<std::string> url;  // the request's full address, when known
  // With Redirect: the redirect led to a protocol this request does not allow.
  bool protocol_refused = false;
  // The one-line description: "error sending request for url (http://...)"
  std::string display() const;
};
// "404 Not Found", "599 <unknown status code>"
std::string http_status_display_fmt(int status);
// WHATWG application/x-www-form-urlencoded serializer.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);
// A Content-Length value: printable ASCII or tabs only, an optional leading "+", then decimal
// digits that fit 64 bits. Anything else (empty, a lone sign, spaces, "-", "0x") gives none.
std::optional<uint64_t> parse_content_length(std::string_view value);

struct HttpClientOptions {
  // Client-wide limit on the whole exchange (the default client's is 30 s).
  std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(30);
  std::vector<std::pair<std::string, std::string>> headers = {};  // extra request headers
  std::optional<std::string> user_agent = {};
  // An exchange that moves no byte for this long fails as timed out, whatever its total limit.
  std::optional<std::chrono::seconds> stall_limit = {};
  // The request and every redirect must use https; otherwise http and https both may.
  bool https_only = false;
  // A PEM file of the certificate authorities to trust in place of the system's.
  std::optional<std::string> ca_file = {};
};

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> query = {};  // appended form-urlencoded
  // Per-request limit over the whole exchange, replacing the client's.
  std::optional<std::chrono::milliseconds> timeout = {};
};

// Gets the body piece by piece; answering false stops the transfer.
using HttpChunkFn = std::function<bool(std::span<const uint8_t>)>;

// The answer's head is in; the body has not been read yet. Dropping it unread ends the
// transfer without reading the body.
class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  virtual int status() const = 0;
  virtual const std::string& url() const = 0;  // the final address
  // Header value by name (case-insensitive), first occurrence, raw bytes.
  virtual std::optional<std::string> header(std::string_view name) const = 0;
  // The body's size from Content-Length (parse_content_length); none without a usable one.
  std::optional<uint64_t> content_length() const;
  // A Content-Length that the transport would go by although it does not read as a number
  // ("1 0", "0x10"): the body would be cut short, so it is not read.
  virtual bool content_length_malformed() const = 0;
  // The whole body as raw bytes. Both readers fail at once when the length is malformed.
  virtual Result<std::vector<uint8_t>, HttpError> bytes() = 0;
  // The body chunk by chunk, as the transport delivers it. Ends with success also when
  // `on_chunk` stopped it.
  virtual Result<Unit, HttpError> read_chunks(const HttpChunkFn& on_chunk) = 0;
};

class HttpClient {
 public:
  static Result<std::unique_ptr<HttpClient>, HttpError> build(HttpClientOptions options = {});
  virtual ~HttpClient() = default;
  // Sends a GET and waits for the answer's head (redirects already followed).
  virtual Result<std::unique_ptr<HttpResponse>, HttpError> get(const HttpRequest& request) = 0;
};

// What a GET that needs a success answer got instead of its body.
struct HttpGetError {
  std::optional<HttpError> error;  // the exchange failed; none: the status was not a success
  int status = 0;                  // the answer's status; 0 when no answer came
  std::vector<uint8_t> body = {};  // a failed status's body, when asked for and readable
  // The client's error description, or "HTTP " and the status display form: "HTTP 404 Not Found"
  std::string display() const;
};

struct HttpGetOptions {
  // Read the body of an answer whose status is not a success too; otherwise it stays unread.
  bool error_body = false;
  // Runs once a success answer's head is in, before its body.
  std::function<void(const HttpResponse&)> on_head = {};
};

// A GET with a client of its own: a status outside 200 to 299 fails; otherwise the body goes to
// `on_chunk` as it arrives.
Result<Unit, HttpGetError> http_get(const HttpClientOptions& options, const HttpRequest& request,
                                    const HttpChunkFn& on_chunk, const HttpGetOptions& get = {});
// The same, with the whole body in memory.
Result<std::vector<uint8_t>, HttpGetError> http_get_bytes(const HttpClientOptions& options,
                                                          const HttpRequest& request,
                                                          const HttpGetOptions& get = {});

}  // namespace tessarine::platform
