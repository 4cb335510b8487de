// The talent service's query reader: a key line, then the request target. The answer is what a
// reference reading of the query gives: the first pair whose decoded name is the key.
#include <optional>

#include "fuzz_percent.h"
#include "fuzz_support.h"
#include "query_value.h"

namespace {

std::optional<std::string> reference(std::string_view target, std::string_view key) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  for (size_t start = 0; start < query.size();) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    const size_t eq = pair.find('=');
    const std::string_view name = eq == std::string_view::npos ? pair : pair.substr(0, eq);
    if (fuzz::reference_percent_decode(name, true) == key) {
      if (eq == std::string_view::npos) return std::string();
      return fuzz::reference_percent_decode(pair.substr(eq + 1), true);
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzz::split(fuzz::as_text(data, size), '\n', 2);
  if (parts.size() < 2) return 0;
  const std::string target(parts[1]);
  FUZZ_CHECK(talent_service::query_value(target, parts[0]) == reference(target, parts[0]));
  return 0;
}
