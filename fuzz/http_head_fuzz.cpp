// The talent service's request-head and Range readers. A head is accepted only as its request
// line reads (a token method, one or more spaces, a target without control bytes, one space,
// version; an absolute-form target with an http or https host), with the fields a simple
// line-by-line reading finds, no CR, LF or NUL inside a line, no folded line, one valid Host
// (HTTP/1.1) and Content-Lengths that agree; a header is found whatever the case of its name; a
// head's end is found only past CRLF-ended lines within the bound; and a range that is met lies
// inside the body and is the one a reference reading (std::from_chars) gives. The input is a
// head; its Range header's value (or, without one, the input itself) is read as a range of
// bodies of a few sizes.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "http_head.h"

namespace {

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view strip(std::string_view s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Lines of `text` as split at each CRLF.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (size_t at = 0;;) {
    const size_t end = text.find("\r\n", at);
    out.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return out;
    at = end + 2;
  }
}

bool iequal(std::string_view a, std::string_view b) {
  return lower(a) == lower(b);
}

// host [":" digits], host a bracketed literal or a reg-name (RFC 3986 unreserved, sub-delims and
// "%XX").
bool reference_host(std::string_view v) {
  static constexpr std::string_view kChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=";
  std::string_view host = v;
  const size_t close = v.rfind(']');
  const size_t colon = v.rfind(':');
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    if (v.substr(colon + 1).find_first_not_of("0123456789") != std::string_view::npos) return false;
    host = v.substr(0, colon);
  }
  if (host.starts_with('[')) {
    return host.size() > 2 && host.ends_with(']') &&
           host.substr(1, host.size() - 2).find_first_not_of(std::string(kChars) + ":") ==
               std::string_view::npos;
  }
  for (size_t i = 0; i < host.size(); ++i) {
    if (host[i] == '%' && i + 2 < host.size() &&
        std::isxdigit(static_cast<unsigned char>(host[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(host[i + 2]))) {
      i += 2;
    } else if (kChars.find(host[i]) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// The request line as it must read: "<method> +<target> <version>".
bool request_line_ok(std::string_view line) {
  const size_t sp = line.find(' ');
  if (sp == std::string_view::npos || !is_token(line.substr(0, sp))) return false;
  if (!line.ends_with(" HTTP/1.1") && !line.ends_with(" HTTP/1.0")) return false;
  if (line.size() < sp + 9) return false;
  std::string_view middle = line.substr(sp, line.size() - 9 - sp);  // spaces, then the target
  middle.remove_prefix(std::min(middle.find_first_not_of(' '), middle.size()));
  if (middle.empty() || middle.find(' ') != std::string_view::npos) return false;
  for (char c : middle)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  const size_t scheme = middle.find("://");
  if (middle.starts_with('/') || scheme == std::string_view::npos) return true;
  if (!iequal(middle.substr(0, scheme), "http") && !iequal(middle.substr(0, scheme), "https"))
    return false;
  std::string_view authority = middle.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  return !authority.empty() && authority[0] != ':' && reference_host(authority);
}

// A byte a head never holds: NUL, a CR not before LF, a LF not after CR.
bool stray_byte(std::string_view text, size_t i) {
  return text[i] == '\0' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ||
         (text[i] == '\r' && i + 1 < text.size() && text[i + 1] != '\n');
}

void check_head_end(std::string_view input, size_t max_head) {
  int error = -1;
  const size_t end = talent_service::find_head_end(input, max_head, error);
  const size_t blank = input.find("\r\n\r\n");
  // Only the head is looked at: what follows its blank line is a body or the next request.
  const bool whole = blank != std::string_view::npos && blank + 4 <= max_head;
  bool stray = false;
  for (size_t i = 0; i < (whole ? blank + 4 : std::min(input.size(), max_head)); ++i)
    stray = stray || stray_byte(input, i);
  if (end > 0) {
    FUZZ_CHECK(error == 0 && end == blank + 4 && end <= max_head && !stray);
    FUZZ_CHECK(request_line_ok(input.substr(0, input.find("\r\n"))));
  } else if (error == 0) {
    FUZZ_CHECK(!stray && input.size() < max_head &&
               (blank == std::string_view::npos || blank + 4 > max_head));
  } else {
    FUZZ_CHECK(error == 400 || error == 414);
    const bool line_bad =
        input.find("\r\n") < max_head && !request_line_ok(input.substr(0, input.find("\r\n")));
    FUZZ_CHECK(stray || line_bad || input.size() >= max_head);
  }
}

struct Range {
  bool ok = false, whole = false;
  size_t from = 0, to = 0;
};

// "bytes=" then one "a-b", "a-" or "-n" (digits, at most 18, spaces and tabs around each);
// several ranges (any comma) stand for the whole body.
Range reference_range(std::string_view value, size_t size) {
  Range r;
  const size_t eq = value.find('=');
  if (eq != std::string_view::npos && is_token(value.substr(0, eq)) &&
      lower(value.substr(0, eq)) != "bytes") {
    r.ok = r.whole = true;
    return r;
  }
  if (lower(value.substr(0, 6)) != "bytes=") return r;
  value = value.substr(6);
  if (value.find(',') != std::string_view::npos) {
    r.ok = r.whole = true;
    return r;
  }
  const size_t dash = value.find('-');
  if (dash == std::string_view::npos) return r;
  auto number = [](std::string_view s, bool& given, uint64_t& n) {
    s = strip(s);
    given = !s.empty();
    if (!given) return true;
    if (s.size() > 18 || s.find_first_not_of("0123456789") != std::string_view::npos) return false;
    return std::from_chars(s.data(), s.data() + s.size(), n).ec == std::errc();
  };
  bool has_a = false, has_b = false;
  uint64_t a = 0, b = 0;
  if (!number(value.substr(0, dash), has_a, a) || !number(value.substr(dash + 1), has_b, b))
    return r;
  if (!has_a) {
    if (!has_b || b == 0 || size == 0) return r;
    r.from = b >= size ? 0 : size - b;
    r.to = size - 1;
  } else {
    if (a >= size || (has_b && b < a)) return r;
    r.from = a;
    r.to = has_b && b < size ? b : size - 1;
  }
  r.ok = true;
  return r;
}

void check_range(std::string_view value) {
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{2}, size_t{10}, size_t{4096}, size_t{999999999999999999u}}) {
    size_t from = 7, to = 3;
    bool whole = true;
    const bool ok = talent_service::parse_range(value, size, from, to, whole);
    const Range want = reference_range(value, size);
    FUZZ_CHECK(ok == want.ok);
    if (!ok) continue;
    FUZZ_CHECK(whole == want.whole);
    if (whole) continue;
    FUZZ_CHECK(from <= to && to < size);
    FUZZ_CHECK(from == want.from && to == want.to);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  talent_service::HttpRequest req;
  const bool ok = talent_service::parse_head(input, req);
  const auto all = lines(input);

  // The fields a plain reading finds: every line after the first with a colon not at its start.
  bool lines_ok = true;
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  for (size_t i = 0; i < all.size(); ++i) {
    lines_ok =
        lines_ok && all[i].find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
    if (i == 0) continue;
    lines_ok = lines_ok && !all[i].starts_with(' ') && !all[i].starts_with('\t');
    const size_t colon = all[i].find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    fields.emplace_back(all[i].substr(0, colon), strip(all[i].substr(colon + 1)));
    lines_ok = lines_ok && is_token(fields.back().first);
  }
  // One Host at most, and a host; Content-Lengths that are one number.
  int hosts = 0;
  bool framing_ok = true, has_length = false, close = false, keep_alive = false, te = false;
  uint64_t length = 0;
  for (const auto& [name, value] : fields) {
    if (iequal(name, "host")) framing_ok = framing_ok && ++hosts == 1 && reference_host(value);
    if (iequal(name, "transfer-encoding")) te = true;
    if (iequal(name, "content-length")) {
      uint64_t n = 0;
      const bool number =
          !value.empty() && value.size() <= 18 &&
          value.find_first_not_of("0123456789") == std::string_view::npos &&
          std::from_chars(value.data(), value.data() + value.size(), n).ec == std::errc();
      framing_ok = framing_ok && number && (!has_length || n == length);
      length = n;
      has_length = true;
    }
    if (iequal(name, "connection"))
      for (auto option : fuzz::split(value, ',', SIZE_MAX)) {
        close = close || lower(strip(option)) == "close";
        keep_alive = keep_alive || lower(strip(option)) == "keep-alive";
      }
  }
  const bool line_ok = request_line_ok(all[0]);
  const bool http10 = all[0].ends_with(" HTTP/1.0");
  FUZZ_CHECK(ok == (line_ok && lines_ok && framing_ok && (hosts == 1 || http10)));

  if (ok) {
    FUZZ_CHECK(!req.target.empty() && req.target.find(' ') == std::string::npos);
    FUZZ_CHECK(req.version == "HTTP/1.1" || req.version == "HTTP/1.0");
    // An absolute-form target is kept as its path and query.
    FUZZ_CHECK(all[0].starts_with(req.method + ' ') && all[0].ends_with(' ' + req.version));
    FUZZ_CHECK(all[0].ends_with(' ' + req.target + ' ' + req.version) ||
               req.target.starts_with('/'));
    FUZZ_CHECK(req.content_length == length && req.close == close && req.keep_alive == keep_alive &&
               req.transfer_encoding == te);
    FUZZ_CHECK(req.path.size() <= req.target.size());
    FUZZ_CHECK(req.headers.size() == fields.size());
    for (size_t i = 0; i < fields.size() && i < req.headers.size(); ++i) {
      FUZZ_CHECK(req.headers[i].first == fields[i].first);
      FUZZ_CHECK(req.headers[i].second == fields[i].second);
    }
    // Each field is found by its name in any case, and the first of its name wins.
    for (const auto& [name, value] : req.headers) {
      const std::string* got = req.header(lower(name));
      FUZZ_CHECK(got != nullptr);
      size_t first = 0;
      while (lower(req.headers[first].first) != lower(name)) ++first;
      FUZZ_CHECK(got == &req.headers[first].second);
    }
  }

  check_head_end(input, 8192);
  check_head_end(input, 64);

  const std::string* range = ok ? req.header("Range") : nullptr;
  check_range(range ? std::string_view(*range) : input);

  size_t n = 0;
  if (talent_service::parse_size(input, n)) {
    uint64_t want = 0;
    FUZZ_CHECK(input.size() <= 18 &&
               std::from_chars(input.data(), input.data() + input.size(), want).ec == std::errc() &&
               input.find_first_not_of("0123456789") == std::string_view::npos && n == want);
  }
  return 0;
}
