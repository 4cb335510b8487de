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

bool success(int status) {
  return status >= 200 && status <= 299;
}

}  // namespace

Result<std::string> fetch_talent_status(const std::string& base, std::chrono::milliseconds limit) {
  auto client = platform::HttpClient::build();
  if (!client) return err(client.error().display());
  auto response = (*client)->get({.url = base + "status", .timeout = limit});
  if (!response) return err(response.error().display());
  int status = (*response)->status();
  if (!success(status)) return err("HTTP " + platform::http_status_display_fmt(status));
  auto body = (*response)->bytes();
  if (!body) return err(body.error().display());
  return string_from_utf8_lossy(std::span<const uint8_t>(*body));
}

Result<std::string> request_spec_refresh(const std::string& base, const std::string& spec,
                                         std::chrono::milliseconds limit) {
  auto client = platform::HttpClient::build();
  if (!client) return err(client.error().display());
  auto response =
      (*client)->get({.url = base + "refresh", .query = {{"spec", spec}}, .timeout = limit});
  if (!response) return err(response.error().display());
  int status = (*response)->status();
  // The body is the answer or part of the error; a failed read counts as an empty body.
  auto body = (*response)->bytes();
  std::string text = body ? string_from_utf8_lossy(std::span<const uint8_t>(*body)) : "";
  if (!success(status))
    return err("HTTP " + platform::http_status_display_fmt(status) + " " + text);
  return text;
}

Result<std::string> fetch_talent_status(const std::string& base) {
  return fetch_talent_status(base, kStatusLimit);
}

Result<std::string> request_spec_refresh(const std::string& base, const std::string& spec) {
  return request_spec_refresh(base, spec, kRefreshLimit);
}

}  // namespace tessarine::core
