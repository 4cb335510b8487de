/*
 * Formats a status code as its number, one space and its reason phrase, using "<unknown status
 * code>" when the phrase lookup answers empty.
 */
#include <string>
#include <string_view>

#include "common/http_reason.h"
#include "platform/http_client.h"

namespace tessarine::platform {

std::string http_status_display_fmt(int status) {
  std::string out = std::to_string(status);
  out += ' ';
  std::string_view phrase = http_reason_phrase(status);
  out += phrase.empty() ? std::string_view("<unknown status code>") : phrase;
  return out;
}

}  // namespace tessarine::platform
