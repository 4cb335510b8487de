/*
 * Parses a semantic version in one forward pass and ranks versions by precedence. A Parser holds
 * the text, a read position and the last error text; each step (number, separator, identifiers)
 * advances the position or stores a message and answers false, which parse turns into the error
 * result. semver_compare ranks by major, minor and patch as numbers, then by whether there is a
 * pre-release, then identifier by identifier, then by identifier count. to_string joins the parts
 * back with '.', '-' and '+'.
 */
#include "manifest/semver.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "common/debug_form.h"

namespace tessarine::manifest {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty text is not numeric.
bool is_numeric(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), is_digit);
}

// A character as the error texts show it: 'x' when printable, else its byte value.
std::string shown(char c) {
  // Only 0x20 to 0x7E are shown quoted; a tab, for example, shows as "byte 0x09".
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) return std::string("'") + c + "'";
  char buf[16];
  std::snprintf(buf, sizeof buf, "byte 0x%02X", byte);
  return buf;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<SemanticVersion> parse() {
    // Empty text gets its own message rather than "unexpected end of input while parsing major
    // version number".
    if (text_.empty()) return err("empty string, expected a semantic version");
    SemanticVersion v;
    if (!number(v.major, "major version number")) return err(error_);
    if (!separator('.', "major version number")) return err(error_);
    if (!number(v.minor, "minor version number")) return err(error_);
    if (!separator('.', "minor version number")) return err(error_);
    if (!number(v.patch, "patch version number")) return err(error_);
    // "1.2.3" ends here with no pre-release or build identifiers.
    if (at_end()) return v;
    if (peek() == '-') {
      ++pos_;
      // With the numeric rules on, the pre-release list stops at '+', which leaves that '+' for
      // the build check below.
      if (!identifiers(v.pre, "pre-release identifier", true)) return err(error_);
    }
    if (!at_end() && peek() == '+') {
      ++pos_;
      if (!identifiers(v.build, "build metadata", false)) return err(error_);
    }
    // Reached by text such as "1.2.3 " or "1.2.3x", where the character after the patch number is
    // neither '-' nor '+'.
    if (!at_end()) {
      error_ = "unexpected character " + shown(peek()) + " after patch version number";
      return err(error_);
    }
    return v;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  bool number(uint64_t& out, const char* what) {
    if (at_end()) return fail(std::string("unexpected end of input while parsing ") + what);
    if (!is_digit(peek())) {
      return fail("unexpected character " + shown(peek()) + " while parsing " + what);
    }
    size_t start = pos_;
    uint64_t value = 0;
    while (!at_end() && is_digit(peek())) {
      uint64_t digit = static_cast<uint64_t>(peek() - '0');
      // value * 10 + digit fits 64 bits exactly when value <= (max - digit) / 10, so the test
      // comes before the multiply; "18446744073709551616" fails on its last digit.
      if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
        return fail(std::string("value of ") + what + " exceeds the largest 64-bit number");
      }
      value = value * 10 + digit;
      ++pos_;
    }
    // Checked after the whole run is read, so "0" passes and "01" fails.
    if (pos_ - start > 1 && text_[start] == '0') {
      return fail(std::string("invalid leading zero in ") + what);
    }
    out = value;
    return true;
  }

  bool separator(char sep, const char* after) {
    if (at_end()) {
      return fail(std::string("unexpected end of input after ") + after + ", expected '" + sep +
                  "'");
    }
    if (peek() != sep) {
      return fail("unexpected character " + shown(peek()) + " after " + after);
    }
    ++pos_;
    return true;
  }

  // Dot-separated, non-empty identifiers of [0-9A-Za-z-]; stops at '+' (pre-release) or the end.
  bool identifiers(std::vector<std::string>& out, const char* what, bool numeric_rules) {
    while (true) {
      size_t start = pos_;
      while (!at_end() && is_identifier_char(peek())) ++pos_;
      std::string_view id = text_.substr(start, pos_ - start);
      if (id.empty()) {
        // A stray character such as '!' is reported as unexpected; an empty piece, as in
        // "1.0.0-a..b", "1.0.0-" or "1.0.0-+b", is reported as an empty segment.
        if (!at_end() && peek() != '.' && !(numeric_rules && peek() == '+')) {
          return fail("unexpected character " + shown(peek()) + " while parsing " + what);
        }
        return fail(std::string("empty identifier segment in ") + what);
      }
      // The leading-zero rule holds only for all-digit pre-release identifiers: "0" and "0a" pass,
      // and build metadata may be "001".
      if (numeric_rules && is_numeric(id) && id.size() > 1 && id[0] == '0') {
        return fail(std::string("invalid leading zero in ") + what);
      }
      out.emplace_back(id);
      if (at_end()) return true;
      if (peek() == '.') {
        ++pos_;
        continue;
      }
      // Leaves the position on the '+'.
      if (numeric_rules && peek() == '+') return true;
      return fail("unexpected character " + shown(peek()) + " while parsing " + what);
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
};

// Numeric identifiers have no leading zeros, so the longer one is the greater.
int compare_numeric(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  // Equal-length digit strings compare as numbers compare, so identifiers too long for 64 bits
  // still rank correctly.
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_identifier(std::string_view a, std::string_view b) {
  bool na = is_numeric(a), nb = is_numeric(b);
  if (na && nb) return compare_numeric(a, b);
  if (na != nb) return na ? -1 : 1;  // numeric identifiers sort below alphanumeric ones
  // Alphanumeric identifiers compare byte by byte in ASCII order, so "Z" ranks below "a".
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

template <class T>
int three_way(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += '.';
    out += ids[i];
  }
  return out;
}

}  // namespace

// For a version that parse_semver produced, this text parses back to an equal value.
std::string SemanticVersion::to_string() const {
  std::string out =
      std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre.empty()) out += '-' + joined(pre);
  if (!build.empty()) out += '+' + joined(build);
  return out;
}

Result<SemanticVersion> parse_semver(std::string_view text) {
  // A fresh Parser per call, so no position or error carries over between calls.
  return Parser(text).parse();
}

int semver_compare(const SemanticVersion& a, const SemanticVersion& b) {
  // Build metadata is never read, so 1.0.0+a and 1.0.0+b compare as 0 even though operator== calls
  // them unequal.
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  // A release ranks above any of its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  // For 1.0.0-alpha.1 against 1.0.0-alpha.beta, "1" is numeric, so it ranks lower and the result
  // is -1; for 1.0.0-alpha against 1.0.0-alpha.1, the shared part is equal and the shorter list
  // ranks lower.
  size_t n = std::min(a.pre.size(), b.pre.size());
  for (size_t i = 0; i < n; ++i) {
    if (int c = compare_identifier(a.pre[i], b.pre[i])) return c;
  }
  return three_way(a.pre.size(), b.pre.size());
}

std::string semver_error_debug(std::string_view error) {
  return debug_form("Error", error);
}

}  // namespace tessarine::manifest
