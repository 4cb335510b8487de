// talent_status and refresh_spec: one GET each to the talent service, answered as text.
#include <chrono>

#include "common/utf8.h"
#include "lib/commands.h"
#include "platform/http_client.h"

namespace tessarine::core {

// The same requests with other time limits; tests use them to avoid long waits.
Result<std::string> fetch_talent_status(const std::string& base, std::chrono::milliseconds limit);
Result<std::string> request_spec_refresh(const std::string& base, const std::string& spec,
                                         std::chrono::milliseconds limit);

namespace {

constexpr auto kStatusLimit = std::chrono::seconds(15);
constexpr auto kRefreshLimit = std::chrono::seconds(30);

std::string text(std::span<const uint8_t> body) {
  return string_from_utf8_lossy(body);
}

}  // namespace

Result<std::string> fetch_talent_status(const std::string& base, std::chrono::milliseconds limit) {
  auto body = platform::http_get_bytes({}, {.url = base + "status", .timeout = limit});
  if (!body) return err(body.error().display());
  return text(*body);
}

Result<std::string> request_spec_refresh(const std::string& base, const std::string& spec,
                                         std::chrono::milliseconds limit) {
  // The body is the answer or part of the error; a failed read counts as an empty body.
  auto body = platform::http_get_bytes(
      {}, {.url = base + "refresh", .query = {{"spec", spec}}, .timeout = limit},
      {.error_body = true});
  if (body) return text(*body);
  const auto& failure = body.error();
  if (failure.error && failure.status != 0) return std::string();
  if (failure.error) return err(failure.display());
  return err(failure.display() + " " + text(failure.body));
}

Result<std::string> fetch_talent_status(const std::string& base) {
  return fetch_talent_status(base, kStatusLimit);
}

Result<std::string> request_spec_refresh(const std::string& base, const std::string& spec) {
  return request_spec_refresh(base, spec, kRefreshLimit);
}

}  // namespace tessarine::core
