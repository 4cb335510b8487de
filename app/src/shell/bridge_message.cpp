/*
 * Turns the page's call text into a BridgeRequest and builds the scripts that answer calls and
 * deliver events back to the page. Parsing repairs lone surrogate escapes and parses the text,
 * then reads the document and both answer ids first. That way every later failure still carries
 * what the page needs to settle its pending call.
 */
#include "shell/bridge_message.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/base64.h"

namespace tessarine::shell {
namespace {

// Only unsigned integers from 1 to UINT32_MAX count; zero, negative, fractional or larger values
// are read as absent.
std::optional<uint32_t> read_id(const nlohmann::json& msg, const char* key) {
  auto it = msg.find(key);
  if (it == msg.end() || !it->is_number_unsigned()) return std::nullopt;
  auto v = it->get<uint64_t>();
  if (v == 0 || v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// Deeper arguments are refused: copying or printing a value recurses as deep as it nests.
constexpr size_t kMaxNesting = 128;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of a "\uXXXX" escape at `at`, if there is one.
std::optional<unsigned> unit_escape_at(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const int d = hex_digit(text[i]);
    if (d < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(d);
  }
  return unit;
}

// The page's JSON escapes a lone surrogate, which the reader refuses: the whole call, ids and all,
// would be lost. Such an escape becomes U+FFFD, as invalid text does everywhere else.
std::string with_lone_surrogates_replaced(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    const auto unit = unit_escape_at(text, i);
    if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
      // Taking the backslash together with its partner keeps an escaped backslash followed by 'u'
      // from being read as a unit escape.
      out.append(text.substr(i, 2));  // backslash escapes come in pairs
      i += 2;
      continue;
    }
    const auto next = unit_escape_at(text, i + 6);
    if (*unit <= 0xDBFF && next && *next >= 0xDC00 && *next <= 0xDFFF) {
      out.append(text.substr(i, 12));
      i += 12;
    } else {
      out += "\\ufffd";
      i += 6;
    }
  }
  return out;
}

// How deep arrays and objects nest, brackets inside strings not counted.
size_t nesting_depth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // A backslash skips the next character, so an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Result<BridgeRequest, BridgeParseError> parse_bridge_message(std::string_view page_text) {
  const std::string text = with_lone_surrogates_replaced(page_text);
  auto msg = nlohmann::json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) {
    return Err(BridgeParseError{"the page's call is not a JSON object", std::nullopt, ""});
  }
  std::string document;
  auto doc = msg.find("doc");
  // The document is read before the ids, so even a call without ids reports its document.
  if (doc != msg.end() && doc->is_string()) document = doc->get<std::string>();
  auto callback = read_id(msg, "callback");
  auto error = read_id(msg, "error");
  if (!callback || !error) {
    return Err(BridgeParseError{"the page's call has no answer ids", std::nullopt, document});
  }
  auto ids = std::make_pair(*callback, *error);
  auto fail = [&](std::string why) { return Err(BridgeParseError{std::move(why), ids, document}); };
  // The call itself is one level; its payload may nest below it.
  if (nesting_depth(text) > kMaxNesting + 1) {
    return fail("the call's arguments nest more than " + std::to_string(kMaxNesting) +
                " levels deep");
  }

  BridgeRequest req;
  req.document = document;
  req.callback = *callback;
  req.error = *error;
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return fail("the page's call names no command");
  req.command = cmd->get<std::string>();

  auto bytes = msg.find("bytes");
  if (bytes != msg.end()) {
    if (!bytes->is_string()) return fail("the call's raw payload is not Base64 text");
    // A bytes field wins over payload, and its Base64 text must be padded.
    auto decoded = base64_decode(bytes->get<std::string>(), Base64Padding::Required);
    if (!decoded) return fail("the call's raw payload is not Base64 text");
    req.payload = std::move(*decoded);
  } else {
    auto payload = msg.find("payload");
    // A missing payload becomes an empty object; an explicit null stays null.
    req.payload = payload == msg.end() ? nlohmann::json::object() : std::move(*payload);
  }

  auto headers = msg.find("headers");
  if (headers != msg.end() && headers->is_object()) {
    for (auto& [k, v] : headers->items()) {
      // Header values that are not strings are skipped.
      if (v.is_string()) req.headers[k] = v.get<std::string>();
    }
  }
  return req;
}

namespace {
std::string document_literal(const std::string& document) {
  // The replace handler turns invalid UTF-8 in the name into U+FFFD instead of throwing, and the
  // result is a quoted, escaped string literal.
  return nlohmann::json(document).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string answer_script(const std::string& document, uint32_t id, std::string_view json_text) {
  std::string s = "window.__TESSARINE_IPC__&&window.__TESSARINE_IPC__.answer(";
  s += document_literal(document);
  s += ",";
  s += std::to_string(id);
  s += ",";
  // json_text is inserted unchanged, so it must already be valid JSON.
  s += json_text;
  s += ");";
  return s;
}

std::string event_script(const std::string& document, uint32_t handler, const std::string& event,
                         uint32_t event_id, const nlohmann::json& payload) {
  nlohmann::json e = {{"event", event}, {"id", event_id}, {"payload", payload}};
  std::string s = "window.__TESSARINE_IPC__&&window.__TESSARINE_IPC__.deliver(";
  s += document_literal(document);
  s += ",";
  s += std::to_string(handler);
  s += ",";
  s += e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  s += ");";
  return s;
}

}  // namespace tessarine::shell
