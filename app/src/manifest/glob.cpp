#include <algorithm>
#include <utility>

#include "common/debug_form.h"
#include "manifest/access.h"

namespace tessarine::manifest {

struct GlobPattern::Token {
  enum class Kind {
    Literal,  // one character
    AnyChar,  // ?: one character other than '/'
    AnyRun,   // *: any run of characters other than '/'
    AnyPath,  // **: any run of characters
    AnyDirs,  // **/ at the start of a part: nothing, or whole parts each ended by '/'
    Class,    // [...]: one character other than '/', in (or, negated, not in) the ranges
  };
  Kind kind = Kind::Literal;
  char32_t ch = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  static Token of(Kind kind, char32_t ch = 0) {
    Token t;
    t.kind = kind;
    t.ch = ch;
    return t;
  }
};

namespace {

// Code points of the text; a byte that starts no valid sequence stands for itself (above the
// Unicode range), so that such text still compares exactly.
std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80           ? 1
                 : (b >> 5) == 0x6  ? 2
                 : (b >> 4) == 0xE  ? 3
                 : (b >> 3) == 0x1E ? 4
                                    : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len != 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c >> 6) != 0x2) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (ok) {
      out.push_back(cp);
      i += len;
    } else {
      out.push_back(0x110000 + b);
      ++i;
    }
  }
  return out;
}

std::string error_at(size_t pos, const char* what) {
  return "invalid pattern at position " + std::to_string(pos) + ": " + what;
}

}  // namespace

Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  using Kind = Token::Kind;
  const std::vector<char32_t> p = decode(pattern);
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < p.size()) {
    char32_t c = p[i];
    if (c == '*') {
      size_t run = 1;
      while (i + run < p.size() && p[i + run] == '*') ++run;
      if (run > 2) return err(error_at(i, "more than two '*' in a row"));
      if (run == 1) {
        tokens.push_back(Token::of(Kind::AnyRun));
        i += 1;
        continue;
      }
      bool part_start = i == 0 || p[i - 1] == '/';
      bool slash_after = i + 2 < p.size() && p[i + 2] == '/';
      if (part_start && slash_after) {
        tokens.push_back(Token::of(Kind::AnyDirs));
        i += 3;
      } else {
        tokens.push_back(Token::of(Kind::AnyPath));
        i += 2;
      }
    } else if (c == '?') {
      tokens.push_back(Token::of(Kind::AnyChar));
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= p.size()) return err(error_at(i, "dangling escape at the end"));
      tokens.push_back(Token::of(Kind::Literal, p[i + 1]));
      i += 2;
    } else if (c == '[') {
      const size_t open = i;
      Token t = Token::of(Kind::Class);
      ++i;
      if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
        t.negated = true;
        ++i;
      }
      bool first = true;
      bool closed = false;
      while (i < p.size()) {
        char32_t lo = p[i];
        if (lo == ']' && !first) {
          closed = true;
          ++i;
          break;
        }
        first = false;
        if (lo == '\\') {
          if (i + 1 >= p.size()) break;
          lo = p[++i];
        }
        ++i;
        char32_t hi = lo;
        // "a-z" is a range; a '-' before the closing ']' is itself.
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
          size_t at = i;
          hi = p[i + 1];
          i += 2;
          if (hi == '\\') {
            if (i >= p.size()) break;
            hi = p[i++];
          }
          if (hi < lo) return err(error_at(at, "range in a character class runs backwards"));
        }
        t.ranges.emplace_back(lo, hi);
      }
      if (!closed) return err(error_at(open, "unclosed character class"));
      tokens.push_back(std::move(t));
    } else {
      tokens.push_back(Token::of(Kind::Literal, c));
      ++i;
    }
  }
  GlobPattern g;
  g.text_ = std::string(pattern);
  g.tokens_ = std::make_shared<const std::vector<Token>>(std::move(tokens));
  return g;
}

bool GlobPattern::matches(std::string_view text) const {
  using Kind = Token::Kind;
  const std::vector<char32_t> s = decode(text);
  const std::vector<Token>& t = *tokens_;
  const size_t n = s.size();
  // can[j]: the tokens so far can consume exactly the first j characters. One row per token
  // keeps the match linear in pattern times text, whatever the wildcards.
  std::vector<char> can(n + 1, 0), next(n + 1, 0);
  can[0] = 1;
  for (const Token& tok : t) {
    std::fill(next.begin(), next.end(), 0);
    switch (tok.kind) {
      case Kind::Literal:
        for (size_t j = 0; j < n; ++j) next[j + 1] = can[j] && s[j] == tok.ch;
        break;
      case Kind::AnyChar:
        for (size_t j = 0; j < n; ++j) next[j + 1] = can[j] && s[j] != '/';
        break;
      case Kind::Class:
        for (size_t j = 0; j < n; ++j) {
          if (!can[j] || s[j] == '/') continue;
          bool in = std::any_of(tok.ranges.begin(), tok.ranges.end(),
                                [&](const auto& r) { return s[j] >= r.first && s[j] <= r.second; });
          next[j + 1] = in != tok.negated;
        }
        break;
      case Kind::AnyRun:
        for (size_t j = 0; j <= n; ++j) {
          next[j] = can[j] || (j > 0 && next[j - 1] && s[j - 1] != '/');
        }
        break;
      case Kind::AnyPath:
        for (size_t j = 0; j <= n; ++j) next[j] = can[j] || (j > 0 && next[j - 1]);
        break;
      case Kind::AnyDirs: {
        // Nothing, or any run that ends with '/'.
        bool seen = false;
        for (size_t j = 0; j <= n; ++j) {
          next[j] = can[j] || (seen && j > 0 && s[j - 1] == '/');
          if (can[j]) seen = true;
        }
        break;
      }
    }
    std::swap(can, next);
  }
  return can[n] != 0;
}

std::string pattern_error_debug(std::string_view error) {
  return debug_form("PatternError", error);
}

}  // namespace tessarine::manifest
