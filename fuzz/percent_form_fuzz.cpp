// Percent-decoding and the form encoding. Any text decodes as a reference reading decodes it;
// every byte escaped decodes back to itself; and form-encoded pairs read back, each key's first
// value, through the talent service's query reader. The input: texts with NUL between them,
// taken as key, value, key, value...
#include "common/percent_decode.h"
#include "fuzz_percent.h"
#include "fuzz_support.h"
#include "platform/http_client.h"
#include "query_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  for (bool plus : {false, true}) {
    FUZZ_CHECK(tessarine::percent_decode(input, plus) ==
               fuzz::reference_percent_decode(input, plus));
  }

  static constexpr char kHex[] = "0123456789ABCDEF0123456789abcdef";
  std::string escaped;
  for (size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    const int lower = (i % 3 == 0) ? 16 : 0;  // either case of hex digit reads the same
    escaped += '%';
    escaped += kHex[(c >> 4) + lower];
    escaped += kHex[(c & 15) + lower];
  }
  FUZZ_CHECK(tessarine::percent_decode(escaped) == input);
  FUZZ_CHECK(tessarine::percent_decode(escaped, true) == input);

  std::vector<std::pair<std::string, std::string>> pairs;
  const auto texts = fuzz::split(input, '\0', 16);
  for (size_t i = 0; i < texts.size(); i += 2) {
    pairs.emplace_back(texts[i], i + 1 < texts.size() ? texts[i + 1] : std::string_view());
  }
  const std::string form = tessarine::platform::form_urlencode(pairs);
  for (char c : form) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::string_view("*-._%+&=").find(c) != std::string_view::npos;
    FUZZ_CHECK(plain);
  }
  const std::string target = "/api/talents/refresh?" + form;
  for (size_t i = 0; i < pairs.size(); ++i) {
    size_t first = 0;
    while (pairs[first].first != pairs[i].first) ++first;
    const auto got = talent_service::query_value(target, pairs[i].first);
    FUZZ_CHECK(got && *got == pairs[first].second);
  }
  return 0;
}
