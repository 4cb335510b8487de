// The label wildcard patterns: a pattern line, then texts one a line. The pattern compiles
// exactly when a reference reading of the pattern text accepts it, and matches exactly the texts
// that a plain recursive matcher over the pattern text matches.
#include <map>
#include <optional>
#include <utility>

#include "fuzz_support.h"
#include "manifest/access.h"

namespace {

// Code points; a byte that starts no well-formed sequence stands for itself above U+10FFFF.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    char32_t cp = 0;
    if (b < 0x80) {
      len = 1, cp = b;
    } else if (b >= 0xC0 && b < 0xE0) {
      len = 2, cp = b & 0x1F;
    } else if (b >= 0xE0 && b < 0xF0) {
      len = 3, cp = b & 0x0F;
    } else if (b >= 0xF0 && b < 0xF8) {
      len = 4, cp = b & 0x07;
    }
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      ok = c >= 0x80 && c < 0xC0;
      cp = cp << 6 | (c & 0x3F);
    }
    // A bad lead byte, a cut-off sequence or a bad continuation byte yields 0x110000 plus the lead
    // byte and advances only one byte. For example, "\xC3(" gives 0x1100C3 and then '('.
    out.push_back(ok ? cp : 0x110000 + b);
    i += ok ? len : 1;
  }
  return out;
}

// Ranges are inclusive code-point pairs; a single member is stored as a pair with lo == hi.
struct Class {
  size_t end = 0;  // just past the closing ']'
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
};

// The class opening at `at`; none when it does not close or a range runs backwards.
std::optional<Class> read_class(const std::vector<char32_t>& p, size_t at) {
  Class c;
  size_t i = at + 1;
  // The negation mark is consumed before `first` is set, so a ']' right after it is still a
  // literal member: "[!]a]" excludes ']' and 'a'.
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) c.negated = true, ++i;
  for (bool first = true; i < p.size(); first = false) {
    if (p[i] == ']' && !first) {
      c.end = i + 1;
      return c;
    }
    char32_t lo = p[i++];
    if (lo == '\\') {
      if (i == p.size()) return std::nullopt;
      lo = p[i++];
    }
    char32_t hi = lo;
    // A '-' just before ']' is a literal member, so "[a-]" holds 'a' and '-'. A backslash escapes
    // either end of a range.
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      hi = p[i + 1];
      i += 2;
      if (hi == '\\') {
        if (i == p.size()) return std::nullopt;
        hi = p[i++];
      }
      // A backwards range such as "[z-a]" makes the whole pattern invalid.
      if (hi < lo) return std::nullopt;
    }
    c.ranges.emplace_back(lo, hi);
  }
  return std::nullopt;
}

// Accepts the pattern unless it has a run of three or more '*', a trailing lone backslash, or a
// '[' whose class fails to read.
bool valid(const std::vector<char32_t>& p) {
  for (size_t i = 0; i < p.size();) {
    if (p[i] == '*') {
      size_t run = 0;
      while (i < p.size() && p[i] == '*') ++run, ++i;
      if (run > 2) return false;
    } else if (p[i] == '\\') {
      if (i + 1 == p.size()) return false;
      i += 2;
    } else if (p[i] == '[') {
      auto c = read_class(p, i);
      if (!c) return false;
      i = c->end;
    } else {
      ++i;
    }
  }
  return true;
}

// Memoises step on (pattern index, text index). Every recursive call advances the pattern index,
// so each pair is computed at most once. With the 512-byte input cap, the table stays small.
class Matcher {
 public:
  Matcher(std::vector<char32_t> p, std::vector<char32_t> s) : p_(std::move(p)), s_(std::move(s)) {}

  bool match(size_t i, size_t j) {
    auto [it, fresh] = memo_.try_emplace({i, j}, false);
    if (fresh) it->second = step(i, j);
    return it->second;
  }

 private:
  bool step(size_t i, size_t j) {
    const size_t n = s_.size();
    if (i == p_.size()) return j == n;
    const char32_t c = p_[i];
    if (c == '*' && i + 1 < p_.size() && p_[i + 1] == '*') {
      const bool part_start = i == 0 || p_[i - 1] == '/';
      if (part_start && i + 2 < p_.size() && p_[i + 2] == '/') {
        // Nothing, or whole parts each ended by '/'.
        if (match(i + 3, j)) return true;
        for (size_t k = j; k < n; ++k) {
          if (s_[k] == '/' && match(i + 3, k + 1)) return true;
        }
        return false;
      }
      // Any other "**" spans any text, '/' included.
      for (size_t k = j; k <= n; ++k) {
        if (match(i + 2, k)) return true;
      }
      return false;
    }
    if (c == '*') {
      // A single '*' tries every length but stops at the next '/', so it stays inside one part.
      for (size_t k = j;; ++k) {
        if (match(i + 1, k)) return true;
        if (k == n || s_[k] == '/') return false;
      }
    }
    if (j == n) return false;
    if (c == '?') return s_[j] != '/' && match(i + 1, j + 1);
    // valid() guarantees that a backslash has a next code point, so p_[i + 1] exists.
    if (c == '\\') return s_[j] == p_[i + 1] && match(i + 2, j + 1);
    if (c == '[') {
      // The pattern reaching here was accepted by valid(), so read_class returns a value. A class
      // never matches '/', negated or not.
      const Class cls = *read_class(p_, i);
      if (s_[j] == '/') return false;
      bool in = false;
      for (auto [lo, hi] : cls.ranges) in = in || (s_[j] >= lo && s_[j] <= hi);
      // `in != negated` selects membership for a plain class and non-membership for a negated one.
      return in != cls.negated && match(cls.end, j + 1);
    }
    return s_[j] == c && match(i + 1, j + 1);
  }

  std::vector<char32_t> p_, s_;
  std::map<std::pair<size_t, size_t>, bool> memo_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;
  // The input is split into at most six lines: the pattern, then up to five texts, with the last
  // piece taking any remaining newlines.
  const auto lines = fuzz::split(fuzz::as_text(data, size), '\n', 6);
  const std::string_view pattern = lines[0];
  const auto p = code_points(pattern);
  auto compiled = tessarine::manifest::GlobPattern::compile(pattern);
  // Compilation must succeed exactly when valid() does. A refused pattern must give a positioned
  // error, and an accepted one must keep its source text.
  FUZZ_CHECK(compiled.ok() == valid(p));
  if (!compiled) {
    FUZZ_CHECK(compiled.error().starts_with("invalid pattern at position "));
    return 0;
  }
  FUZZ_CHECK(compiled->text() == pattern);
  for (size_t t = 1; t < lines.size(); ++t) {
    Matcher reference(p, code_points(lines[t]));
    FUZZ_CHECK(compiled->matches(lines[t]) == reference.match(0, 0));
  }
  return 0;
}
