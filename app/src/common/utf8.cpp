/*
 * Converts input to UTF-8 with invalid parts replaced: UTF-8 bytes are copied one well-formed
 * sequence at a time, and UTF-16 units are combined into code points that append_code_point
 * encodes.
 */
#include "common/utf8.h"

namespace tessarine {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Writes the 1 to 4 byte form; both callers pass only values below 0x110000 that are not
// surrogates.
void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string string_from_utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    size_t need = 0;
    // Bounds for the first continuation byte only; later ones always take 0x80 to 0xBF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      // 0xE0 needs at least 0xA0 next (no overlong form) and 0xED at most 0x9F (no surrogate);
      // 0xF0 and 0xF4 below likewise keep four-byte forms within 0x10000 to 0x10FFFF.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      // 0x80 to 0xC1 and 0xF5 upward start no sequence: one replacement for each such byte.
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    size_t got = 0;
    while (got < need && j < n) {
      unsigned char c = s[j];
      unsigned char l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
      if (c < l || c > h) break;
      ++got;
      ++j;
    }
    if (got == need) {
      out.append(in.data() + i, j - i);
    } else {
      out += kReplacement;
    }
    // After a break j sits on the offending byte, so the valid prefix became one replacement and
    // that byte starts the next round: E2 82 41 gives one replacement, then "A".
    i = j;
  }
  return out;
}

std::string string_from_utf16_lossy(std::u16string_view u) {
  std::string out;
  out.reserve(u.size());
  for (size_t i = 0; i < u.size(); ++i) {
    char32_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
        ++i;
      } else {
        // A high surrogate with no low one after it; the next unit is still read on its own.
        out += kReplacement;
        continue;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      out += kReplacement;
      continue;
    }
    append_code_point(out, c);
  }
  return out;
}

}  // namespace tessarine
