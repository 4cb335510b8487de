#pragma once
// Reading one parameter of a request's query (form encoding: "+" is a space).
#include <optional>
#include <string>
#include <string_view>

namespace talent_service {

// The first value of `key` in the query of `target` (path and query, as the request line has
// it); an empty text for a key without "=". The server library's own parameters do not turn "+"
// into a space, which the form encoding needs.
std::optional<std::string> query_value(const std::string& target, std::string_view key);

}  // namespace talent_service
