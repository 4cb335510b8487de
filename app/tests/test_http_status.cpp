/*
 * Checks the text forms of HTTP results. A status shows as its number plus the registered reason
 * phrase, or plus a fixed unknown marker when the code has no phrase. Each HttpError kind has a
 * fixed message, and the URL is added in parentheses only when the error carries one.
 */
#include <gtest/gtest.h>

#include "platform/http_client.h"

namespace tessarine::platform {
namespace {

TEST(HttpStatusDisplay, CodeAndRegistryPhraseOrUnknown) {
  struct Case {
    int status;
    const char* display;
  } cases[] = {
      {200, "200 OK"},
      {202, "202 Accepted"},
      {302, "302 Found"},
      {404, "404 Not Found"},
      {413, "413 Content Too Large"},
      {422, "422 Unprocessable Content"},
      {451, "451 Unavailable For Legal Reasons"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {511, "511 Network Authentication Required"},
      {306, "306 <unknown status code>"},
      {418, "418 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {999, "999 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(http_status_display_fmt(c.status), c.display);
}

TEST(HttpErrorDisplay, KindThenAddressWhenKnown) {
  using K = HttpError::Kind;
  // The second member of HttpError is an optional URL. The Builder, Body and Decode cases pass
  // none, so their display is the kind's message alone.
  struct Case {
    HttpError error;
    const char* display;
  } cases[] = {
      {{K::Builder, std::nullopt}, "builder error"},
      {{K::Request, "http://h/a?b=c"}, "error sending request for url (http://h/a?b=c)"},
      {{K::Redirect, "http://h/"}, "error following redirect for url (http://h/)"},
      {{K::Body, std::nullopt}, "request or response body error"},
      {{K::Decode, std::nullopt}, "error decoding response body"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

}  // namespace
}  // namespace tessarine::platform
