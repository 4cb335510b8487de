// "GET, require a success status, take the body": the shape of every request but the update
// download.
#include "platform/http_client.h"

namespace tessarine::platform {

std::string HttpGetError::display() const {
  if (error) return error->display();
  return "HTTP " + http_status_display_fmt(status);
}

Result<Unit, HttpGetError> http_get(const HttpClientOptions& options, const HttpRequest& request,
                                    const HttpChunkFn& on_chunk, const HttpGetOptions& get) {
  auto client = HttpClient::build(options);
  if (!client) return Err(HttpGetError{std::move(client).error()});
  auto response = (*client)->get(request);
  if (!response) return Err(HttpGetError{std::move(response).error()});
  const int status = (*response)->status();
  if (status < 200 || status > 299) {
    // The failure holds only the status and no transport error, so display() shows the status
    // text, e.g. "HTTP 404 " followed by the reason phrase.
    HttpGetError failure{std::nullopt, status};
    // Unread, the body stays on the wire: dropping the answer ends the transfer.
    if (get.error_body) {
      // A body that cannot be read is simply left out: the status failure is returned either way.
      if (auto body = (*response)->bytes()) failure.body = std::move(*body);
    }
    return Err(std::move(failure));
  }
  // on_head sees the successful response before any body chunk arrives, so it can look at headers
  // first.
  if (get.on_head) get.on_head(**response);
  auto read = (*response)->read_chunks(on_chunk);
  // A failure while reading the body keeps the success status it followed.
  if (!read) return Err(HttpGetError{std::move(read).error(), status});
  return Unit{};
}

Result<std::vector<uint8_t>, HttpGetError> http_get_bytes(const HttpClientOptions& options,
                                                          const HttpRequest& request,
                                                          const HttpGetOptions& get) {
  std::vector<uint8_t> body;
  auto got = http_get(
      options, request,
      [&](std::span<const uint8_t> chunk) {
        // Chunks are appended in arrival order, and answering true asks for the next one, so the
        // whole body is collected.
        body.insert(body.end(), chunk.begin(), chunk.end());
        return true;
      },
      get);
  if (!got) return Err(std::move(got).error());
  return body;
}

}  // namespace tessarine::platform
