// The bridge's message form and the media types, without a window.
#include <gtest/gtest.h>

#include "shell/bridge_message.h"
#include "shell/mime.h"

namespace tessarine::shell {
namespace {

using nlohmann::json;

// Feeds JSON text to parse_bridge_message and checks the call it yields: the command, the callback
// and error ids, the headers, the calling document, and a payload that is either JSON or decoded
// Base64 bytes. A fault carries the id pair only when both ids were read, so the caller can still
// send an answer back to the page. answer_script and event_script build the script that hands a
// result or an event to one named document. mime_type_for maps a key's extension to a media type.
TEST(BridgeMessage, ReadsTheCall) {
  auto r =
      parse_bridge_message(R"({"cmd":"sync","callback":7,"error":8,"payload":{"wowPath":"C:\\x"},)"
                           R"("headers":{"X-A":"1","bad":2}})");
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->command, "sync");
  EXPECT_EQ(r->callback, 7u);
  EXPECT_EQ(r->error, 8u);
  EXPECT_EQ(std::get<json>(r->payload), json({{"wowPath", "C:\\x"}}));
  // The header whose value is the number 2 is dropped without failing the call, so only headers
  // with string values are kept.
  EXPECT_EQ(r->headers, (std::map<std::string, std::string>{{"X-A", "1"}}));
}

TEST(BridgeMessage, Payloads) {
  struct Case {
    const char* name;
    std::string text;
    InvokePayload payload;
  };
  const std::vector<Case> cases = {
      {"absent payload is an empty object", R"({"cmd":"c","callback":1,"error":2})",
       json::object()},
      {"null payload stays null", R"({"cmd":"c","callback":1,"error":2,"payload":null})",
       json(nullptr)},
      {"raw bytes", R"({"cmd":"c","callback":1,"error":2,"bytes":"AAEC/w=="})",
       std::vector<uint8_t>{0, 1, 2, 255}},
      {"no raw bytes", R"({"cmd":"c","callback":1,"error":2,"bytes":""})", std::vector<uint8_t>{}},
      // What the page's JSON writer gives for text with lone surrogates in it.
      {"lone surrogates become U+FFFD",
       R"({"cmd":"c","callback":1,"error":2,"payload":{"p":"a\ud800b\udc00\ud800\u0041"}})",
       json({{"p",
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD"
              "A"}})},
      {"surrogate pair and escaped backslash stay",
       R"({"cmd":"c","callback":1,"error":2,"payload":{"p":"\ud83d\ude00\\ud800"}})",
       json({{"p", "\xF0\x9F\x98\x80\\ud800"}})},
      {"lone surrogate in a key", R"({"cmd":"c","callback":1,"error":2,"payload":{"\udbff":1}})",
       json({{"\xEF\xBF\xBD", 1}})},
      {"payload nested 128 deep",
       R"({"cmd":"c","callback":1,"error":2,"payload":)" + std::string(128, '[') +
           std::string(128, ']') + "}",
       json::parse(std::string(128, '[') + std::string(128, ']'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_bridge_message(c.text);
    ASSERT_TRUE(r.ok()) << r.error().display();
    // payload is a variant of json and a byte vector, so this comparison also checks which
    // alternative was chosen. For example, an empty "bytes" string gives an empty vector, not an
    // empty JSON value.
    EXPECT_EQ(r->payload, c.payload);
  }
}

TEST(BridgeMessage, FaultsKeepTheIdsWhenThereAreAny) {
  struct Case {
    const char* name;
    std::string text;
    bool answerable;
  };
  // The ids are read first. Bad JSON, a non-object, or a zero, negative or 4294967296 id leaves
  // ids empty. Any fault found after both ids were read keeps the pair {1, 2}.
  const std::vector<Case> cases = {
      {"not JSON", "{", false},
      {"not an object", "[1]", false},
      {"no ids", R"({"cmd":"c"})", false},
      {"id zero", R"({"cmd":"c","callback":0,"error":2})", false},
      {"id too large", R"({"cmd":"c","callback":4294967296,"error":2})", false},
      {"negative id", R"({"cmd":"c","callback":-1,"error":2})", false},
      {"no command", R"({"callback":1,"error":2})", true},
      {"command not text", R"({"cmd":5,"callback":1,"error":2})", true},
      {"bytes not Base64", R"({"cmd":"c","callback":1,"error":2,"bytes":"%%%"})", true},
      {"bytes not text", R"({"cmd":"c","callback":1,"error":2,"bytes":[1]})", true},
      {"payload nested 129 deep",
       R"({"cmd":"c","callback":1,"error":2,"payload":)" + std::string(129, '[') +
           std::string(129, ']') + "}",
       true},
      {"payload nested far too deep",
       R"({"cmd":"c","callback":1,"error":2,"payload":)" + std::string(300000, '[') +
           std::string(300000, ']') + "}",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_bridge_message(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().ids.has_value(), c.answerable);
    if (c.answerable) {
      // The ids are compared as a pair in the order callback, then error.
      EXPECT_EQ(*r.error().ids, std::make_pair(1u, 2u));
    }
  }
}

TEST(BridgeMessage, ReadsTheCallingDocument) {
  struct Case {
    const char* name;
    std::string text;
    std::string document;
  };
  const std::vector<Case> cases = {
      {"named", R"({"cmd":"c","doc":"0a1b","callback":1,"error":2})", "0a1b"},
      {"absent", R"({"cmd":"c","callback":1,"error":2})", ""},
      {"not text", R"({"cmd":"c","doc":7,"callback":1,"error":2})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_bridge_message(c.text);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->document, c.document);
  }
  // A call that cannot be read still names its document, for the error answer.
  auto bad = parse_bridge_message(R"({"doc":"0a1b","callback":1,"error":2})");
  ASSERT_FALSE(bad.ok());
  // The document id is read before the missing "cmd" is found, so the error answer can still be
  // addressed.
  EXPECT_EQ(bad.error().document, "0a1b");
}

// Both scripts call the page-side object only if window.__TESSARINE_IPC__ exists. The document id
// comes first and then the numeric id, and event_script wraps the event name, its id and the
// payload into a single object.
TEST(BridgeMessage, AnswerAndEventScripts) {
  EXPECT_EQ(answer_script("0a1b", 9, R"({"a":1})"),
            R"(window.__TESSARINE_IPC__&&window.__TESSARINE_IPC__.answer("0a1b",9,{"a":1});)");
  EXPECT_EQ(
      event_script("0a1b", 3, "update-progress", 4, json({{"downloaded", 3}, {"total", nullptr}})),
      R"(window.__TESSARINE_IPC__&&window.__TESSARINE_IPC__.deliver("0a1b",3,)"
      R"({"event":"update-progress","id":4,"payload":{"downloaded":3,"total":null}});)");
  // Invalid UTF-8 from a file or the network cannot break the script.
  EXPECT_NE(event_script("d", 1, "e", 1, json(std::string("\xff"))).find("\xEF\xBF\xBD"),
            std::string::npos);
  // Nor can a document id that is not plain hex.
  EXPECT_EQ(
      answer_script("\");alert(1);//", 1, "null"),
      R"(window.__TESSARINE_IPC__&&window.__TESSARINE_IPC__.answer("\");alert(1);//",1,null);)");
}

// Matching ignores case (".PNG" works) and looks only after the last slash, so "/dir.d/file" has
// no extension. Anything unmatched gives application/octet-stream.
TEST(MimeType, ByExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},
      {"/main.js", "text/javascript"},
      {"/styles.css", "text/css"},
      {"/assets/logo.svg", "image/svg+xml"},
      {"/assets/icon.PNG", "image/png"},
      {"/data.json", "application/json"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
      {"/x.unknownext", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(mime_type_for(key), type) << key;
}

}  // namespace
}  // namespace tessarine::shell
