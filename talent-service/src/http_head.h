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

// Where the head at the start of `in` ends (just past its blank line); 0 while more bytes may
// still complete one. When none can, `error` is the status to answer: 400 for a byte no head
// holds (NUL, a CR not followed by LF, a LF not after CR) or a request line that is not one,
// 414 for a request line longer than `max_head`, 400 for a longer head.
size_t find_head_end(std::string_view in, size_t max_head, int& error);

// The request line, "<method> <target> <version>" (more spaces before the target are taken as
// one); false when it is not one. The method is any token: whether it is known is
// known_method()'s matter. An absolute-form target ("http://host/path") is read as its path and
// query.
bool parse_request_line(std::string_view line, HttpRequest& req);

// One of HTTP's own methods (served or not).
bool known_method(std::string_view method);

// A Host field's value: host, or host ":" port (an empty one included).
bool valid_host(std::string_view value);

// The request line and header fields of `head` (up to its blank line); false for a head that is
// not one: a field name that is not a token, a folded or whitespace-led line, a CR, LF or NUL
// inside a line, no Host (HTTP/1.1) or more than one or one that is not a host, Content-Length
// values that are not one number.
bool parse_head(std::string_view head, HttpRequest& req);

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range of a body of `size`; false when it cannot be
// met. Several ranges are not split up, and a unit other than bytes is passed over: for both
// `whole` is set and the whole body is sent.
bool parse_range(std::string_view value, size_t size, size_t& from, size_t& to, bool& whole);

}  // namespace talent_service
