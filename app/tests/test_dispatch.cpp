/*
 * Tests the command dispatcher by handing it calls the way the shell would and catching each
 * answer through a promise that the test then waits on. call_with builds a resolver that fulfils
 * the Call's shared promise, keeps a copy of that resolver, and records whether the handler took
 * the call. The Dispatch fixture checks that names it does not know are left unanswered, that bad
 * arguments are answered with exact JSON error texts, that some commands answer before the handler
 * returns, and that task commands answer later from their bodies. The CommandTable tests build
 * single commands with `command(...)` to check how a failed job is answered and the order in which
 * arguments reach the body.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>
#include <stdexcept>

#include "lib/command.h"
#include "lib/dispatch.h"
#include "test_files.h"

namespace tessarine::core {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// What the resolver was given: whether the command succeeded, and the answer as JSON text.
struct Answer {
  bool ok = false;
  std::string json_text;
};

struct Call {
  bool handled = false;
  std::optional<shell::InvokeResolver> kept;  // the shell's own copy of the channel
  // The promise sits behind a shared_ptr so that each copy of the resolver's lambda reaches the
  // same promise. It must be declared before `future`, which takes its future from it during
  // construction.
  std::shared_ptr<std::promise<Answer>> answer = std::make_shared<std::promise<Answer>>();
  std::future<Answer> future = answer->get_future();

  // The answer, waiting for a task to send it; none when nothing answered in time.
  std::optional<Answer> wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // A limit of zero only asks whether an answer is already there. get() consumes the future, so
    // wait gives back an answer just once per Call.
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
};

// Hands one call to `handler`, as the shell does.
std::unique_ptr<Call> call_with(const std::function<bool(shell::Invoke)>& handler, std::string name,
                                shell::InvokePayload payload) {
  auto c = std::make_unique<Call>();
  auto promise = c->answer;
  // Every copy of the resolver shares this promise, so a second answer through any copy would make
  // set_value throw std::future_error.
  shell::InvokeResolver resolver([promise](bool ok, std::string text) {
    promise->set_value(Answer{ok, std::move(text)});
  });
  // A copy is held here as the shell would hold its own, apart from the copy handed to the
  // handler.
  c->kept = resolver;
  // The handler's boolean return says whether it took the call; a false return means the shell
  // keeps the call.
  c->handled = handler(
      shell::Invoke{shell::InvokeMessage{"main", "main", std::move(name), std::move(payload), {}},
                    resolver,
                    {},
                    nullptr});
  return c;
}

// Goes through the real dispatch_command table rather than a single command.
std::unique_ptr<Call> dispatch(std::string name, shell::InvokePayload payload) {
  return call_with(dispatch_command, std::move(name), std::move(payload));
}

// Builds the expected error as a JSON string, so quotes and escapes match the answer's text. For
// example, key "path" with command "validate_path" becomes "\"invalid args `path` for command
// `validate_path`: ...\"".
std::string arg_error(const std::string& key, const std::string& command,
                      const std::string& reason) {
  return json("invalid args `" + key + "` for command `" + command + "`: " + reason).dump();
}

class Dispatch : public ::testing::Test {
 protected:
  // The overwrite flag of 1 replaces any WINEPREFIX that is already in the environment, so the
  // commands only see the empty prefix created here.
  void SetUp() override {
    // A world with no game: an empty Wine prefix.
    fs::create_directories(root_ / "prefix");
    setenv("WINEPREFIX", (root_ / "prefix").c_str(), 1);
  }
  // temp_ must be declared before root_, because root_ is initialised from temp_'s path.
  tessarine::testing::TempDir temp_{"tessarine-dispatch"};
  const fs::path root_ = temp_.path();
};

TEST_F(Dispatch, OtherNamesAreLeftToTheShell) {
  // Each name differs from a real command only by case, spacing, a dash or a plugin prefix, or is
  // empty. None of them may be claimed.
  for (const char* name :
       {"nope", "Sync", "SYNC", "sync ", " detect_wow", "", "detect-wow", "plugin:app|version"}) {
    SCOPED_TRACE(name);
    auto c = dispatch(name, json::object());
    EXPECT_FALSE(c->handled);
    // Dropped unanswered here; the shell answers from its own copy of the channel.
    EXPECT_FALSE(c->wait(std::chrono::milliseconds(50)));
  }
}

TEST_F(Dispatch, ArgumentErrorsAreAnsweredAndTheBodyDoesNotRun) {
  const std::string bytes_reason = " but the IPC call used a bytes payload";
  struct Case {
    const char* command;
    shell::InvokePayload payload;
    std::string error;
  };
  // The sync cases show that keys are checked in argument order. With only `source` present, and
  // even with the wrong type, the missing wowPath is reported first.
  const std::vector<Case> cases = {
      {"validate_path", json::object(),
       arg_error("path", "validate_path", "command validate_path missing required key path")},
      {"validate_path", json{{"path", 5}},
       arg_error("path", "validate_path", "invalid type: integer `5`, expected a string")},
      {"validate_path", json{{"path", nullptr}},
       arg_error("path", "validate_path", "invalid type: null, expected a string")},
      {"validate_path", std::vector<uint8_t>{'a'},
       arg_error("path", "validate_path",
                 "command validate_path expected a value for key path" + bytes_reason)},
      {"pick_folder", json{{"current", 5}},
       arg_error("current", "pick_folder", "invalid type: integer `5`, expected a string")},
      {"pick_folder", std::vector<uint8_t>{},
       arg_error("current", "pick_folder",
                 "command pick_folder expected a value for key current" + bytes_reason)},
      {"refresh_spec", json::object(),
       arg_error("base", "refresh_spec", "command refresh_spec missing required key base")},
      {"refresh_spec", json{{"spec", 1}, {"base", "http://127.0.0.1:1/"}},
       arg_error("spec", "refresh_spec", "invalid type: integer `1`, expected a string")},
      {"talent_status", json{{"base", true}},
       arg_error("base", "talent_status", "invalid type: boolean `true`, expected a string")},
      {"sync", json::object(),
       arg_error("wowPath", "sync", "command sync missing required key wowPath")},
      {"sync", json{{"source", 3}},
       arg_error("wowPath", "sync", "command sync missing required key wowPath")},
      {"sync", json{{"wowPath", "/x"}},
       arg_error("source", "sync", "command sync missing required key source")},
      {"sync", json{{"wowPath", json::array()}, {"source", "s"}},
       arg_error("wowPath", "sync", "invalid type: sequence, expected a string")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.error);
    auto call = dispatch(c.command, c.payload);
    // A call that is rejected for its arguments is still handled, and it is answered with ok
    // false.
    EXPECT_TRUE(call->handled);
    auto a = call->wait();
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->json_text, c.error);
  }
}

TEST_F(Dispatch, InlineCommandsAnswerBeforeReturning) {
  // root/game gets a WTF subfolder, and the "true" cases below depend on it. root/nothing is never
  // created.
  fs::create_directories(root_ / "game" / "WTF");
  struct Case {
    const char* command;
    json payload;
    std::string answer;
  };
  // Keys the command does not name, such as `unused` and `extra`, do not change the answer.
  const std::vector<Case> cases = {
      {"detect_wow", json::object(), "null"},
      {"detect_wow", json{{"unused", 1}}, "null"},
      {"wow_running", json::object(), "false"},
      {"validate_path", json{{"path", (root_ / "game").string()}}, "true"},
      {"validate_path", json{{"path", (root_ / "game").string()}, {"extra", nullptr}}, "true"},
      {"validate_path", json{{"path", (root_ / "nothing").string()}}, "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto call = dispatch(c.command, c.payload);
    EXPECT_TRUE(call->handled);
    // A zero limit passes only if the answer was already set by the time dispatch returned.
    auto a = call->wait(std::chrono::milliseconds(0));
    ASSERT_TRUE(a) << "not answered inline";
    EXPECT_TRUE(a->ok);
    EXPECT_EQ(a->json_text, c.answer);
  }
}

TEST_F(Dispatch, TaskCommandsAnswerFromTheirBodies) {
  // Nothing listens on port 1: the service client's own error comes back as the text.
  for (const char* command : {"talent_status", "refresh_spec"}) {
    SCOPED_TRACE(command);
    auto call = dispatch(command, json{{"base", "http://127.0.0.1:1/"}, {"spec", "Mage:Frost"}});
    EXPECT_TRUE(call->handled);
    auto a = call->wait();
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok);
    // The failure comes back as a JSON string whose text is the HTTP client's own error message.
    auto text = json::parse(a->json_text);
    ASSERT_TRUE(text.is_string());
    EXPECT_NE(text.get<std::string>().find("error sending request"), std::string::npos)
        << a->json_text;
  }
}

// A body whose blocking job fails: the dialog's answers null, the others reject with the
// runtime's description of the failure.
TEST(CommandTable, AFailedBlockingJobIsAnsweredAsEachCommandSays) {
  // boom throws a std::exception with a message. silent throws an int, which carries no message.
  // dialog throws as well, but its PathOrNull answer turns the failure into a successful null.
  auto boom = [](const std::string&) -> Result<std::string> { throw std::runtime_error("boom"); };
  auto silent = [](const std::string&) -> Result<SyncResult> { throw 42; };
  auto dialog = [](const std::optional<std::string>&) -> std::optional<std::string> {
    throw std::runtime_error("no display");
  };
  struct Case {
    Command command;
    json payload;
    bool ok;
    std::string answer_pattern;
  };
  // The task number changes from run to run, hence [0-9]+. The escaped quotes are inside the JSON
  // string text.
  const std::vector<Case> cases = {
      {command("t", TaskOnBlockingPool{}, args(Text{"k"}), boom, TextOrError{}), json{{"k", "x"}},
       false, R"re("task [0-9]+ panicked with message \\"boom\\"")re"},
      {command("s", TaskOnBlockingPool{}, args(Text{"k"}), silent, SyncResultOrError{}),
       json{{"k", "x"}}, false, R"re("task [0-9]+ panicked")re"},
      {command("p", TaskOnBlockingPool{}, args(OptionalText{"k"}), dialog, PathOrNull{}),
       json::object(), true, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command.name));
    auto call = call_with(
        [&](shell::Invoke i) {
          c.command.run(std::move(i));
          return true;
        },
        std::string(c.command.name), c.payload);
    auto a = call->wait();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->ok, c.ok);
    // regex_match must match the whole answer, not just a part of it.
    EXPECT_TRUE(std::regex_match(a->json_text, std::regex(c.answer_pattern))) << a->json_text;
  }
}

// The body gets the values in its own order, whatever the payload's order of keys.
TEST(CommandTable, TheBodyGetsEachArgumentInItsPlace) {
  // The "|" in the result shows which argument arrived first: "first|second" means `a` was passed
  // as the first parameter and `b` as the second.
  auto joined = [](const std::string& a, const std::string& b) -> Result<std::string> {
    return a + "|" + b;
  };
  const Command c =
      command("j", TaskOnBlockingPool{}, args(Text{"a"}, Text{"b"}), joined, TextOrError{});
  auto call = call_with(
      [&](shell::Invoke i) {
        c.run(std::move(i));
        return true;
      },
      "j", json{{"b", "second"}, {"a", "first"}});
  auto a = call->wait();
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(a->json_text, R"("first|second")");
}

}  // namespace
}  // namespace tessarine::core
