/*
 * Builds an HTTP error's one-line text from its kind, adding the request address when it is known.
 */
#include <string>

#include "platform/http_client.h"

namespace tessarine::platform {

std::string HttpError::display() const {
  std::string out;
  switch (kind) {
    case HttpError::Kind::Builder:
      out = "builder error";
      break;
    case HttpError::Kind::Request:
      out = "error sending request";
      break;
    case HttpError::Kind::Redirect:
      out = "error following redirect";
      break;
    case HttpError::Kind::Body:
      out = "request or response body error";
      break;
    case HttpError::Kind::Decode:
      out = "error decoding response body";
      break;
  }
  // Without a URL, the text is the kind's phrase alone; the protocol_refused flag never changes
  // the text.
  if (url) {
    out += " for url (";
    out += *url;
    out += ')';
  }
  return out;
}

}  // namespace tessarine::platform
