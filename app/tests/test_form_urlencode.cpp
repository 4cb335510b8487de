/*
 * Checks form_urlencode: spaces become '+', letters, digits and "*-._" stay as they are, every
 * other byte (UTF-8 bytes and controls included) becomes uppercase %XX, pairs are joined with '&',
 * and no pairs give an empty string.
 */
#include <gtest/gtest.h>

#include "platform/http_client.h"

namespace tessarine::platform {
namespace {

TEST(FormUrlencode, WhatwgSerializer) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> pairs;
    const char* encoded;
  } cases[] = {
      {{{"spec", "Death Knight:Blood"}}, "spec=Death+Knight%3ABlood"},
      {{{"spec", "Hunter:Beast Mastery"}}, "spec=Hunter%3ABeast+Mastery"},
      {{{"spec", ""}}, "spec="},
      {{{"k", "aZ09*-._"}}, "k=aZ09*-._"},
      {{{"k", "~!'()/?&=+%"}}, "k=%7E%21%27%28%29%2F%3F%26%3D%2B%25"},
      {{{"k", "\xC3\xA9\n\x7F"}}, "k=%C3%A9%0A%7F"},
      {{{"a b", "1"}, {"c", "2"}}, "a+b=1&c=2"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(form_urlencode(c.pairs), c.encoded);
}

}  // namespace
}  // namespace tessarine::platform
