#pragma once
// The service's HTTP/1.1 server: a few event loops (epoll) that hold every connection, so a slow
// or idle client costs a connection, never a thread. Only GET and HEAD are served; a closing
// connection is closed in stages, so the answers already sent arrive whole.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talent_service {

struct HttpRequest {
  std::string method;   // a token; only GET and HEAD reach a handler
  std::string target;   // the path and the query, as sent (of an absolute-form target too)
  std::string path;     // the target's path, percent-decoded
  std::string version;  // HTTP/1.0 or HTTP/1.1
  std::vector<std::pair<std::string, std::string>> headers;
  // What the fields say of the framing and the connection.
  size_t content_length = 0;
  bool transfer_encoding = false;
  bool close = false;       // "close" among the Connection options
  bool keep_alive = false;  // "keep-alive" among them
  // The first value of a header (the name's case does not matter), or null.
  const std::string* header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  // The answer's own headers; the server adds Content-Length and the connection's headers.
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<const std::string> body;  // shared: a long send keeps its own copy alive
};

struct ServerLimits {
  size_t max_connections = 4096;                // past it new connections are closed at once
  std::chrono::milliseconds idle{5000};         // to the first byte of the next request
  std::chrono::milliseconds request{10000};     // to the end of the whole request head
  std::chrono::milliseconds send_stall{30000};  // a client that takes no byte of its answer
  size_t max_head = 8192;                       // bytes of one request head
  unsigned loops = 4;                           // event-loop threads
  unsigned workers = 2;                         // threads for handlers that may block
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  explicit HttpServer(ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Serves GET (and HEAD) of `path`. A handler that may block (one that reads files) runs on a
  // worker thread, so the event loops never wait for it.
  void get(std::string path, Handler handler, bool may_block = false);
  // The answer when a handler throws.
  void on_exception(HttpResponse response);

  // Binds and listens; answers the port (a free one for 0), or -1.
  int bind(const std::string& host, int port);
  // Serves until stop(); false when the loops could not start.
  bool run();
  // Ends run() soon; safe from any thread.
  void stop();
  // After run(): waits up to `limit` for the handlers still running; false if one still runs
  // (a source read that never ends).
  bool wait_for_handlers(std::chrono::milliseconds limit);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace talent_service
