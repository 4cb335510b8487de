/*
 * Tests parse_semver, which turns text into a SemanticVersion (major, minor and patch numbers plus
 * dot-separated pre-release and build identifiers) or returns an error string naming the part
 * where parsing stopped. Valid inputs must also come back unchanged from to_string. The precedence
 * tests run semver_compare over chains in rising order, checking every pair in both directions
 * plus each entry against itself. They also show that compare ignores build metadata while
 * equality does not.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manifest/semver.h"

namespace tessarine::manifest {
namespace {

using Ids = std::vector<std::string>;

TEST(SemverParse, ValidVersions) {
  struct Case {
    const char* text;
    uint64_t major, minor, patch;
    Ids pre, build;
  };
  // "1.0.0--" shows that a lone hyphen is a valid pre-release identifier. Build identifiers split
  // only on dots, so "1-rc" stays one identifier.
  const Case cases[] = {
      {"0.4.0", 0, 4, 0, {}, {}},
      {"0.0.4", 0, 0, 4, {}, {}},
      {"10.20.30", 10, 20, 30, {}, {}},
      {"1.1.2-prerelease+meta", 1, 1, 2, {"prerelease"}, {"meta"}},
      {"1.1.2+meta-valid", 1, 1, 2, {}, {"meta-valid"}},
      {"1.0.0-alpha.beta.1", 1, 0, 0, {"alpha", "beta", "1"}, {}},
      {"1.0.0-alpha0.valid", 1, 0, 0, {"alpha0", "valid"}, {}},
      {"1.0.0-alpha.0valid", 1, 0, 0, {"alpha", "0valid"}, {}},
      {"1.0.0-0A.is.legal", 1, 0, 0, {"0A", "is", "legal"}, {}},
      {"1.0.0-0", 1, 0, 0, {"0"}, {}},
      {"1.0.0--", 1, 0, 0, {"-"}, {}},
      {"1.0.0-rc.1+build.1", 1, 0, 0, {"rc", "1"}, {"build", "1"}},
      {"10.2.3-DEV-SNAPSHOT", 10, 2, 3, {"DEV-SNAPSHOT"}, {}},
      {"1.0.0+0.build.1-rc.10000aaa-kk-0.1",
       1,
       0,
       0,
       {},
       {"0", "build", "1-rc", "10000aaa-kk-0", "1"}},
      // Leading zeros are refused in numbers and numeric pre-release identifiers, not in build
      // metadata.
      {"1.0.0+001", 1, 0, 0, {}, {"001"}},
      {"1.0.0-a.01b", 1, 0, 0, {"a", "01b"}, {}},
      // Pre-release numbers are compared as numbers but need not fit 64 bits.
      {"1.0.0-99999999999999999999999", 1, 0, 0, {"99999999999999999999999"}, {}},
      {"18446744073709551615.18446744073709551615.18446744073709551615",
       UINT64_MAX,
       UINT64_MAX,
       UINT64_MAX,
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_semver(c.text);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre, c.pre);
    EXPECT_EQ(v->build, c.build);
    // Parsing must round-trip to the exact input text.
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(SemverParse, InvalidVersionsSayWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Messages say "after" a part when it parsed completely but the next character is wrong, and
  // "while parsing" one when the bad character is inside it. In "1.2.3-+b" the '+' right after '-'
  // leaves an empty pre-release segment. A non-ASCII byte is reported in hex.
  const Case cases[] = {
      {"", "empty string, expected a semantic version"},
      {"1", "unexpected end of input after major version number, expected '.'"},
      {"1.2", "unexpected end of input after minor version number, expected '.'"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"1..3", "unexpected character '.' while parsing minor version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"1.2-SNAPSHOT", "unexpected character '-' after minor version number"},
      {"01.1.1", "invalid leading zero in major version number"},
      {"1.01.1", "invalid leading zero in minor version number"},
      {"1.1.01", "invalid leading zero in patch version number"},
      {"18446744073709551616.0.0",
       "value of major version number exceeds the largest 64-bit number"},
      {"0.0.99999999999999999999",
       "value of patch version number exceeds the largest 64-bit number"},
      {"1.2.3-0123", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a.00", "invalid leading zero in pre-release identifier"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-+b", "empty identifier segment in pre-release identifier"},
      {"1.0.0-alpha..1", "empty identifier segment in pre-release identifier"},
      {"1.0.0-alpha.", "empty identifier segment in pre-release identifier"},
      {"1.0.0-alpha_beta", "unexpected character '_' while parsing pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.1.2+.123", "empty identifier segment in build metadata"},
      {"1.2.3-beta+b+c", "unexpected character '+' while parsing build metadata"},
      {"1.2.3-\xC3\xA9", "unexpected character byte 0xC3 while parsing pre-release identifier"},
      {"-1.0.0", "unexpected character '-' while parsing major version number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_semver(c.text);
    // If parsing wrongly succeeds, the version it produced is printed.
    ASSERT_FALSE(v.ok()) << v->to_string();
    EXPECT_EQ(v.error(), c.error);
  }
}

TEST(SemverParse, ErrorDebugFormQuotesTheText) {
  EXPECT_EQ(semver_error_debug("empty string, expected a semantic version"),
            "Error(\"empty string, expected a semantic version\")");
  // Quotes and backslashes inside the message are escaped with a backslash.
  EXPECT_EQ(semver_error_debug("a \"b\" \\ c"), "Error(\"a \\\"b\\\" \\\\ c\")");
}

// On a parse failure this records a test failure and returns a default SemanticVersion, so the
// comparisons can keep running.
SemanticVersion v(const char* text) {
  auto r = parse_semver(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? r.value() : SemanticVersion{};
}

// Each list is in rising precedence: every earlier entry is lower than every later one.
TEST(SemverPrecedence, ChainsRiseStrictly) {
  // "1.0.0-alpha" is below "1.0.0-alpha.1" because a longer list with an equal prefix ranks
  // higher. Numeric identifiers rank below alphanumeric ones ("10" < "A"), and "A" < "a" follows
  // byte order. "beta.2" < "beta.11" compares the numbers, and a pre-release ranks below its
  // release.
  const std::vector<std::vector<const char*>> chains = {
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
       "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"},
      {"1.0.0", "2.0.0", "2.1.0", "2.1.1"},
      {"0.4.0", "0.4.1", "0.10.0", "2.0.0", "10.0.0"},  // numbers, not text
      {"1.0.0-1", "1.0.0-2", "1.0.0-10", "1.0.0-99999999999999999999", "1.0.0-A", "1.0.0-a"},
      {"0.4.0-rc.1", "0.4.0", "0.4.1-alpha"},
      {"1.0.0-a", "1.0.0-a.a", "1.0.0-a.a.0", "1.0.0-b"},
  };
  for (const auto& chain : chains) {
    for (size_t i = 0; i < chain.size(); ++i) {
      EXPECT_EQ(semver_compare(v(chain[i]), v(chain[i])), 0) << chain[i];
      for (size_t j = i + 1; j < chain.size(); ++j) {
        // Both directions are checked, so a compare that returned the same sign either way would
        // fail.
        EXPECT_LT(semver_compare(v(chain[i]), v(chain[j])), 0) << chain[i] << " < " << chain[j];
        EXPECT_GT(semver_compare(v(chain[j]), v(chain[i])), 0) << chain[j] << " > " << chain[i];
      }
    }
  }
}

TEST(SemverPrecedence, BuildMetadataIsIgnored) {
  const std::pair<const char*, const char*> same[] = {
      {"1.0.0+a", "1.0.0+b"},
      {"1.0.0+a", "1.0.0"},
      {"1.0.0-alpha+001", "1.0.0-alpha+exp.sha.5114f85"},
  };
  for (const auto& [a, b] : same) {
    EXPECT_EQ(semver_compare(v(a), v(b)), 0) << a << " vs " << b;
    // Equality compares the build metadata even though precedence does not.
    EXPECT_NE(v(a), v(b)) << "equality still sees the build metadata";
  }
  // Build metadata never outweighs the version numbers: the patch decides here.
  EXPECT_LT(semver_compare(v("1.0.0+zzz"), v("1.0.1+aaa")), 0);
}

}  // namespace
}  // namespace tessarine::manifest
