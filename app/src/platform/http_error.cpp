#include <string>

#include "platform/http_client.h"

namespace tessarine::platform {

std::string HttpError::display() const {
  return http_error_display_fmt(*this);
}

std::string http_error_display_fmt(const HttpError& e) {
  std::string out;
  switch (e.kind) {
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
    case HttpError::Kind::Upgrade:
      out = "error upgrading connection";
      break;
  }
  if (e.url) {
    out += " for url (";
    out += *e.url;
    out += ')';
  }
  return out;
}

}  // namespace tessarine::platform
