#include "http_head.h"

#include <algorithm>
#include <iterator>

#include "common/ascii.h"
#include "common/percent_decode.h"

namespace talent_service {
namespace {

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (tessarine::ascii_iequal(k, name)) return &v;
  return nullptr;
}

bool parse_size(std::string_view text, size_t& out) {
  if (text.empty() || text.size() > 18) return false;
  size_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<size_t>(c - '0');
  }
  out = v;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool parse_head(std::string_view head, HttpRequest& req) {
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return false;
  // A doubled space before the target is taken as one, as before.
  size_t target_at = line.find_first_not_of(' ', sp1);
  if (target_at == std::string_view::npos) return false;
  size_t sp2 = line.find(' ', target_at);
  if (sp2 == std::string_view::npos) return false;
  req.method = line.substr(0, sp1);
  req.target = line.substr(target_at, sp2 - target_at);
  req.version = line.substr(sp2 + 1);
  static const char* const kMethods[] = {"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                         "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
  if (std::none_of(std::begin(kMethods), std::end(kMethods),
                   [&](const char* m) { return req.method == m; }))
    return false;
  if (req.version != "HTTP/1.1" && req.version != "HTTP/1.0") return false;
  if (req.target.empty()) return false;
  std::string_view path(req.target);
  path = path.substr(0, path.find_first_of("?#"));
  req.path = tessarine::percent_decode(path, false);

  std::string_view rest = eol == std::string_view::npos ? "" : head.substr(eol + 2);
  while (!rest.empty()) {
    size_t end = rest.find("\r\n");
    std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
    size_t colon = field.find(':');
    // A line that is not a field is passed over, as before.
    if (colon == std::string_view::npos || colon == 0) continue;
    // A name with a space before its colon (or a folded line) is refused, not kept as some
    // other name: its field would be lost, Content-Length with it, and a body read as a request.
    if (!is_token(field.substr(0, colon))) return false;
    req.headers.emplace_back(std::string(field.substr(0, colon)),
                             std::string(trim(field.substr(colon + 1))));
  }
  return true;
}

bool parse_range(std::string_view value, size_t size, size_t& from, size_t& to, bool& whole) {
  whole = false;
  if (!value.starts_with("bytes=")) return false;
  value.remove_prefix(6);
  if (value.find(',') != std::string_view::npos) {
    whole = true;
    return true;
  }
  size_t dash = value.find('-');
  if (dash == std::string_view::npos) return false;
  std::string_view a = trim(value.substr(0, dash)), b = trim(value.substr(dash + 1));
  size_t x = 0, y = 0;
  if (a.empty()) {
    if (!parse_size(b, y) || y == 0 || size == 0) return false;
    from = y >= size ? 0 : size - y;
    to = size - 1;
    return true;
  }
  if (!parse_size(a, x) || x >= size) return false;
  if (b.empty()) {
    y = size - 1;
  } else if (!parse_size(b, y) || y < x) {
    return false;
  }
  from = x;
  to = std::min(y, size - 1);
  return true;
}

}  // namespace talent_service
