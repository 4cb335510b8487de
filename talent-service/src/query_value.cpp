/*
 * Finds the first query parameter whose decoded name equals the key and returns its decoded value,
 * scanning the text after the first '?' pair by pair at each '&'.
 */
#include "query_value.h"

#include "common/percent_decode.h"

namespace talent_service {

std::optional<std::string> query_value(const std::string& target, std::string_view key) {
  size_t q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  std::string_view query(target);
  query.remove_prefix(q + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    // The name is decoded before comparing, so "sp%65c" matches "spec"; a pair without '=' answers
    // an empty text.
    if (tessarine::percent_decode(pair.substr(0, eq), true) == key)
      return eq == std::string_view::npos ? std::string()
                                          : tessarine::percent_decode(pair.substr(eq + 1), true);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace talent_service
