#pragma once
// Reading what a client sends before any body: the request head and a Range header's value.
#include <cstddef>
#include <string_view>

#include "http_server.h"

namespace talent_service {

// A decimal number of at most 18 digits (so it always fits), nothing else.
bool parse_size(std::string_view text, size_t& out);

// Without leading and trailing spaces and tabs.
std::string_view trim(std::string_view s);

// The request line and header fields of `head` (up to its blank line); false for a head that is
// not one (a field name that is not a token included). The method is one of HTTP's own; whether
// it is served is the server's matter.
bool parse_head(std::string_view head, HttpRequest& req);

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range of a body of `size`; false when it cannot be
// met. Several ranges are not split up: `whole` is set and the whole body is sent.
bool parse_range(std::string_view value, size_t size, size_t& from, size_t& to, bool& whole);

}  // namespace talent_service
