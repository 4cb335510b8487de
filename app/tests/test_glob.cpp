/*
 * Tests GlobPattern: compile either gives a pattern or an error message naming the byte position
 * of the fault, and matches tests a whole text against it. The cases cover plain labels, '*'
 * staying within one '/'-separated part, '**' crossing parts, '?' matching one UTF-8 character
 * that is never '/', bracket classes and backslash escapes. Further tests check the exact error
 * texts and their debug form, that many stars against a long text finish quickly, and that a
 * copied pattern matches like the one it came from.
 */
#include <gtest/gtest.h>

#include "manifest/access.h"

namespace tessarine::manifest {
namespace {

TEST(GlobPattern, Matches) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      // A pattern without wildcards is the label itself, compared exactly.
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "Main", false},
      {"main", "", false},
      {"main", " main", false},
      {"", "", true},
      {"", "main", false},
      // * stays within one part; ** crosses parts.
      {"*", "", true},
      {"*", "anything", true},
      {"*", "a/b", false},
      {"main*", "main", true},
      {"main*", "main-2", true},
      {"*-win", "settings-win", true},
      {"*-win", "settings-win/x", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"**", "a/b/c", true},
      {"a/**", "a/b/c", true},
      {"a/**/c", "a/c", true},
      {"a/**/c", "a/b/x/c", true},
      {"a/**/c", "a/bc", false},
      {"**/c", "c", true},
      {"**/c", "x/y/c", true},
      {"a**", "a/b", true},
      // ? is one character, never '/'.
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"m?in", "m/in", false},
      {"????", "main", true},
      {"?", "\xC3\xA9", true},  // one character, though two bytes
      // Classes: ranges, negation with ! or ^, ']' first is itself, '-' at an end is itself.
      {"win[0-9]", "win7", true},
      {"win[0-9]", "winx", false},
      {"win[0-9]", "win", false},
      {"win[!0-9]", "winx", true},
      {"win[!0-9]", "win7", false},
      {"win[^0-9]", "winx", true},
      {"[a-cx]", "b", true},
      {"[a-cx]", "x", true},
      {"[a-cx]", "d", false},
      {"[]]", "]", true},
      {"[!]]", "a", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},
      {"[-a]", "-", true},
      {"[!a]", "/", false},
      {"[*?]", "*", true},
      {"[*?]", "x", false},
      // Escapes make a wildcard character plain.
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"a\\?", "a?", true},
      {"a\\?", "ab", false},
      {"\\[x]", "[x]", true},
      {"[\\]]", "]", true},
      {"\\\\", "\\", true},
  };
  for (const auto& c : cases) {
    // Every pattern in the table must compile; a failure prints the compile error.
    auto p = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(p.ok()) << c.pattern << ": " << p.error();
    EXPECT_EQ(p->matches(c.text), c.match) << '"' << c.pattern << "\" against \"" << c.text << '"';
    // text() gives back the pattern source unchanged, escapes included.
    EXPECT_EQ(p->text(), c.pattern);
  }
}

TEST(GlobPattern, CompileErrorsNameTheFault) {
  struct Case {
    const char* pattern;
    const char* error;
  };
  // The position is the byte index of the fault. In "main[" it is 4, the '['. In "[z-a]" it is 2,
  // the '-'. In "a***" it is 1, where the run of stars begins. "[]" and "[!]" are unclosed because
  // a ']' coming first in a class is a plain character.
  const Case cases[] = {
      {"[abc", "invalid pattern at position 0: unclosed character class"},
      {"main[", "invalid pattern at position 4: unclosed character class"},
      {"[]", "invalid pattern at position 0: unclosed character class"},
      {"[!]", "invalid pattern at position 0: unclosed character class"},
      {"[z-a]", "invalid pattern at position 2: range in a character class runs backwards"},
      {"main\\", "invalid pattern at position 4: dangling escape at the end"},
      {"a***", "invalid pattern at position 1: more than two '*' in a row"},
  };
  for (const auto& c : cases) {
    auto p = GlobPattern::compile(c.pattern);
    ASSERT_FALSE(p.ok()) << c.pattern;
    EXPECT_EQ(p.error(), c.error);
  }
  // pattern_error_debug wraps the message in PatternError("...") and escapes its quotes.
  EXPECT_EQ(pattern_error_debug("invalid pattern at position 0: unclosed character class"),
            "PatternError(\"invalid pattern at position 0: unclosed character class\")");
}

// Long texts against many stars must not take exponential time.
TEST(GlobPattern, ManyStarsStayFast) {
  // The text holds no 'b', so the answer is false. The test only finishes in reasonable time if
  // matching avoids retrying every way of splitting 4000 characters among twelve stars.
  auto p = GlobPattern::compile("*a*a*a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(p.ok());
  EXPECT_FALSE(p->matches(std::string(4000, 'a')));
}

TEST(GlobPattern, CopiesMatchAlike) {
  auto p = GlobPattern::compile("main*");
  ASSERT_TRUE(p.ok());
  // The copy is used on its own, without the original, to show it carries the whole compiled
  // pattern.
  GlobPattern copy = *p;
  EXPECT_TRUE(copy.matches("main-x"));
  EXPECT_FALSE(copy.matches("other"));
}

}  // namespace
}  // namespace tessarine::manifest
