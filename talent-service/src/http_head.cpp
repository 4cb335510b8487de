#include "http_head.h"

#include <algorithm>
#include <iterator>

#include "common/ascii.h"
#include "common/percent_decode.h"

namespace talent_service {
namespace {

bool is_tchar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar);
}

bool is_ctl(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// RFC 3986 unreserved and sub-delims: what a reg-name holds besides "%XX".
bool is_host_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Calls `each` with every element of a comma-separated list, trimmed; empty ones are skipped.
template <typename F>
void for_each_element(std::string_view list, F each) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view e = trim(list.substr(0, comma));
    if (!e.empty()) each(e);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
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

size_t find_head_end(std::string_view in, size_t max_head, int& error) {
  error = 0;
  std::string_view window = in.substr(0, max_head);
  size_t end = window.find("\r\n\r\n");
  if (end != std::string_view::npos && end + 4 > max_head) end = std::string_view::npos;
  // Line ends are CRLF only: a bare CR or LF could end a line for one reader and not another.
  // What follows the head (a body, the next request) is not the head's matter.
  std::string_view head = end == std::string_view::npos ? window : window.substr(0, end + 4);
  for (size_t i = 0; i < head.size(); ++i) {
    char c = head[i];
    bool bad = c == '\0' || (c == '\n' && (i == 0 || head[i - 1] != '\r')) ||
               (c == '\r' && i + 1 < in.size() && in[i + 1] != '\n');
    if (bad) {
      error = 400;
      return 0;
    }
  }
  size_t line_end = head.find("\r\n");
  if (line_end != std::string_view::npos) {
    // A request line that cannot be one (HTTP/0.9's included) is answered now, not at the limit.
    HttpRequest req;
    if (!parse_request_line(head.substr(0, line_end), req)) {
      error = 400;
      return 0;
    }
  }
  if (end != std::string_view::npos) return end + 4;
  if (in.size() < max_head) return 0;
  size_t sp = window.find(' ');
  bool long_target = line_end == std::string_view::npos && sp != std::string_view::npos &&
                     is_token(window.substr(0, sp));
  error = long_target ? 414 : 400;
  return 0;
}

bool known_method(std::string_view method) {
  static constexpr std::string_view kMethods[] = {"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                                  "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
  return std::find(std::begin(kMethods), std::end(kMethods), method) != std::end(kMethods);
}

bool valid_host(std::string_view value) {
  std::string_view host = value, port;
  if (value.starts_with('[')) {
    size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view literal = value.substr(1, close - 1);
    if (literal.empty() || !std::all_of(literal.begin(), literal.end(),
                                        [](char c) { return is_host_char(c) || c == ':'; }))
      return false;
    host = {};
    std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    port = rest;
  } else if (size_t colon = value.find(':'); colon != std::string_view::npos) {
    host = value.substr(0, colon);
    port = value.substr(colon);
  }
  for (size_t i = 0; i < host.size(); ++i) {
    if (host[i] == '%') {
      if (i + 2 >= host.size() || !is_hex(host[i + 1]) || !is_hex(host[i + 2])) return false;
      i += 2;
    } else if (!is_host_char(host[i])) {
      return false;
    }
  }
  if (port.empty()) return true;
  port.remove_prefix(1);
  return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool parse_request_line(std::string_view line, HttpRequest& req) {
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return false;
  // A doubled space before the target is taken as one, as before.
  size_t target_at = line.find_first_not_of(' ', sp1);
  if (target_at == std::string_view::npos) return false;
  size_t sp2 = line.find(' ', target_at);
  if (sp2 == std::string_view::npos) return false;
  std::string_view method = line.substr(0, sp1), target = line.substr(target_at, sp2 - target_at),
                   version = line.substr(sp2 + 1);
  if (!is_token(method)) return false;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  if (target.empty() || std::any_of(target.begin(), target.end(), is_ctl)) return false;
  // The absolute form: the authority names the host, the rest is the target as usual.
  size_t scheme_end = target.find("://");
  if (!target.starts_with('/') && scheme_end != std::string_view::npos) {
    std::string_view scheme = target.substr(0, scheme_end);
    if (!tessarine::ascii_iequal(scheme, "http") && !tessarine::ascii_iequal(scheme, "https"))
      return false;
    std::string_view rest = target.substr(scheme_end + 3);
    size_t path_at = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, path_at);
    if (authority.empty() || authority.starts_with(':') || !valid_host(authority)) return false;
    rest.remove_prefix(path_at);
    req.target = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
  } else {
    req.target = target;
  }
  req.method = method;
  req.version = version;
  std::string_view path(req.target);
  path = path.substr(0, path.find_first_of("?#"));
  req.path = tessarine::percent_decode(path, false);
  return true;
}

bool parse_head(std::string_view head, HttpRequest& req) {
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  auto inside_line = [](std::string_view l) {
    return l.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
  };
  if (inside_line(line) || !parse_request_line(line, req)) return false;

  std::string_view rest = eol == std::string_view::npos ? "" : head.substr(eol + 2);
  while (!rest.empty()) {
    size_t end = rest.find("\r\n");
    std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
    // A folded line, or whitespace before a field, is refused rather than joined to another
    // field or passed over: either way a reader upstream may have read it otherwise.
    if (field.starts_with(' ') || field.starts_with('\t') || inside_line(field)) return false;
    size_t colon = field.find(':');
    // A line that is not a field is passed over, as before.
    if (colon == std::string_view::npos || colon == 0) continue;
    // A name with a space before its colon is refused, not kept as some other name: its field
    // would be lost, Content-Length with it, and a body read as a request.
    if (!is_token(field.substr(0, colon))) return false;
    req.headers.emplace_back(std::string(field.substr(0, colon)),
                             std::string(trim(field.substr(colon + 1))));
  }

  int hosts = 0;
  bool has_length = false;
  for (const auto& [name, value] : req.headers) {
    if (tessarine::ascii_iequal(name, "Host")) {
      if (++hosts > 1 || !valid_host(value)) return false;
    } else if (tessarine::ascii_iequal(name, "Content-Length")) {
      // Two lengths would frame the body two ways; the same one twice is still one.
      size_t n = 0;
      if (!parse_size(value, n) || (has_length && n != req.content_length)) return false;
      req.content_length = n;
      has_length = true;
    } else if (tessarine::ascii_iequal(name, "Transfer-Encoding")) {
      req.transfer_encoding = true;
    } else if (tessarine::ascii_iequal(name, "Connection")) {
      for_each_element(value, [&](std::string_view option) {
        if (tessarine::ascii_iequal(option, "close")) req.close = true;
        if (tessarine::ascii_iequal(option, "keep-alive")) req.keep_alive = true;
      });
    }
  }
  return hosts == 1 || req.version == "HTTP/1.0";
}

bool parse_range(std::string_view value, size_t size, size_t& from, size_t& to, bool& whole) {
  whole = false;
  size_t eq = value.find('=');
  if (eq != std::string_view::npos && is_token(value.substr(0, eq)) &&
      !tessarine::ascii_iequal(value.substr(0, eq), "bytes")) {
    whole = true;  // a unit the service does not know
    return true;
  }
  if (eq != 5 || !tessarine::ascii_iequal(value.substr(0, eq), "bytes")) return false;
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
