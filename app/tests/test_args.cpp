/*
 * Checks the IPC argument readers against payloads of every JSON kind and against byte payloads.
 * Each case builds an Invoke for a named command through call_with and compares either the value
 * read or the full error text, which the reader prefixes with the argument and command names.
 */
#include <gtest/gtest.h>

#include "lib/args.h"

namespace tessarine::core {
namespace {

using nlohmann::json;

// The resolver ignores its answer, and the last field is null, which the app-handle test below
// depends on.
shell::Invoke call_with(std::string command, shell::InvokePayload payload) {
  return shell::Invoke{
      shell::InvokeMessage{"main", "main", std::move(command), std::move(payload), {}},
      shell::InvokeResolver([](bool, std::string) {}),
      {},
      nullptr};
}

struct StringCase {
  const char* name;
  shell::InvokePayload payload;
  std::optional<std::string> value;  // expected text, or none when an error is expected
  std::string error;
};

TEST(IpcArgString, ReadsTextsAndNamesTheFirstFault) {
  const std::string prefix = "invalid args `path` for command `validate_path`: ";
  // The expected errors name JSON kinds as map, sequence, integer, floating point, boolean and
  // null; a whole float such as 2.0 keeps its decimal point in the message.
  const std::vector<StringCase> cases = {
      {"string", json{{"path", "C:\\Games"}}, "C:\\Games", ""},
      {"empty string", json{{"path", ""}}, "", ""},
      {"extra keys ignored", json{{"x", 1}, {"path", "p"}, {"y", nullptr}}, "p", ""},
      {"absent", json::object(), std::nullopt, "command validate_path missing required key path"},
      {"payload not an object", json::array({"p"}), std::nullopt,
       "command validate_path missing required key path"},
      {"payload null", json(nullptr), std::nullopt,
       "command validate_path missing required key path"},
      {"bytes payload", std::vector<uint8_t>{1, 2, 3}, std::nullopt,
       "command validate_path expected a value for key path but the IPC call used a bytes "
       "payload"},
      {"empty bytes payload", std::vector<uint8_t>{}, std::nullopt,
       "command validate_path expected a value for key path but the IPC call used a bytes "
       "payload"},
      {"integer", json{{"path", 5}}, std::nullopt, "invalid type: integer `5`, expected a string"},
      {"negative integer", json{{"path", -7}}, std::nullopt,
       "invalid type: integer `-7`, expected a string"},
      {"float", json{{"path", 1.5}}, std::nullopt,
       "invalid type: floating point `1.5`, expected a string"},
      {"whole float", json::parse(R"({"path": 2.0})"), std::nullopt,
       "invalid type: floating point `2.0`, expected a string"},
      {"null", json{{"path", nullptr}}, std::nullopt, "invalid type: null, expected a string"},
      {"true", json{{"path", true}}, std::nullopt,
       "invalid type: boolean `true`, expected a string"},
      {"false", json{{"path", false}}, std::nullopt,
       "invalid type: boolean `false`, expected a string"},
      {"object", json{{"path", json::object()}}, std::nullopt,
       "invalid type: map, expected a string"},
      {"array", json{{"path", json::array()}}, std::nullopt,
       "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ipc_arg_string("validate_path", "path", call_with("validate_path", c.payload));
    // An expected value means the read must succeed; otherwise the whole error text must equal the
    // prefix plus the case's message.
    if (c.value) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), prefix + c.error);
    }
  }
}

TEST(IpcArgOptionString, AbsentAndNullAreNone) {
  const std::string prefix = "invalid args `current` for command `pick_folder`: ";
  struct Case {
    const char* name;
    shell::InvokePayload payload;
    bool ok;
    std::optional<std::string> value;
    std::string error;
  };
  // Unlike the required reader, a missing key, a null value or a payload that is not an object
  // give none instead of an error; a bytes payload still fails.
  const std::vector<Case> cases = {
      {"absent", json::object(), true, std::nullopt, ""},
      {"payload not an object", json(3), true, std::nullopt, ""},
      {"null", json{{"current", nullptr}}, true, std::nullopt, ""},
      {"string", json{{"current", "/tmp"}}, true, "/tmp", ""},
      {"number", json{{"current", 5}}, false, std::nullopt,
       "invalid type: integer `5`, expected a string"},
      {"bytes", std::vector<uint8_t>{0}, false, std::nullopt,
       "command pick_folder expected a value for key current but the IPC call used a bytes "
       "payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ipc_arg_option_string("pick_folder", "current", call_with("pick_folder", c.payload));
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.value);
    } else {
      EXPECT_EQ(r.error(), prefix + c.error);
    }
  }
}

TEST(IpcArgAppHandle, GivesTheShellsHandle) {
  auto call = call_with("check_update", json::object());
  // call_with leaves the handle null, so the reader must pass that null through unchanged.
  EXPECT_EQ(ipc_arg_app_handle("check_update", "app", call), nullptr);
}

}  // namespace
}  // namespace tessarine::core
