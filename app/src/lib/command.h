#pragma once
// One entry of the dispatcher's table: a command's name, where it runs, how its arguments are
// read, what it calls and how it answers. Reading, rejecting, handing over to the blocking pool
// and answering are written here once for every command.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/result.h"
#include "lib/args.h"
#include "lib/commands.h"
#include "shell/ipc.h"
#include "shell/runtime.h"

namespace tessarine::core {

struct Command {
  std::string_view name;
  std::function<void(shell::Invoke)> run;
};

// ---- Where a command runs ----

// In the dispatcher, on the thread that delivered the call, answered before it returns.
struct AtOnce {};
// A task on the runtime that runs the body on the blocking pool and answers from its outcome.
struct TaskOnBlockingPool {};
// A task on the runtime that runs the body there; the body answers through the channel itself.
struct Task {};

// ---- How arguments are read, in the order given ----

struct Text {  // a required string
  std::string_view key;
  Result<std::string> read(std::string_view command, const shell::Invoke& call) const {
    return ipc_arg_string(command, key, call);
  }
};
struct OptionalText {  // a string; absent or null gives none
  std::string_view key;
  Result<std::optional<std::string>> read(std::string_view command,
                                          const shell::Invoke& call) const {
    return ipc_arg_option_string(command, key, call);
  }
};
struct App {  // the application handle the shell supplies; never fails
  std::string_view key;
  Result<std::shared_ptr<shell::AppHandle>> read(std::string_view command,
                                                 const shell::Invoke& call) const {
    return ipc_arg_app_handle(command, key, call);
  }
};

template <class... Readers>
std::tuple<Readers...> args(Readers... readers) {
  return {readers...};
}

// ---- How a command answers ----
// The body's value becomes the answer; for a blocking job that failed (it panicked or was
// cancelled) the answer says what the page gets instead.

// A path as a JSON string, or null.
struct PathOrNull {
  void operator()(shell::InvokeResolver& r, const std::optional<std::string>& path) const {
    r.resolve(path ? nlohmann::json(*path) : nlohmann::json(nullptr));
  }
  // A failed dialog job counts as a cancelled dialog.
  void operator()(shell::InvokeResolver& r, const shell::JoinError&) const { r.resolve(nullptr); }
};

struct TrueOrFalse {
  void operator()(shell::InvokeResolver& r, bool value) const { r.resolve(value); }
};

// A failed job rejects with the runtime's description of the failure.
struct RejectsFailedJob {
  void operator()(shell::InvokeResolver& r, const shell::JoinError& e) const {
    r.reject(e.display());
  }
};

// The service's text as a JSON string, or its error text.
struct TextOrError : RejectsFailedJob {
  using RejectsFailedJob::operator();
  void operator()(shell::InvokeResolver& r, Result<std::string> text) const {
    if (text) {
      r.resolve(nlohmann::json(std::move(*text)));
    } else {
      r.reject(text.error());
    }
  }
};

// The SyncResult as a JSON object, or the sync's error text.
struct SyncResultOrError : RejectsFailedJob {
  using RejectsFailedJob::operator();
  void operator()(shell::InvokeResolver& r, const Result<SyncResult>& result) const {
    if (result) {
      r.resolve_json_text(write_sync_result_json(*result));
    } else {
      r.reject(result.error());
    }
  }
};

// The body is given the answer channel and answers through it.
struct ByTheBody {};

// ---- The entry ----

namespace command_detail {

// What a reader gives: `std::string` for Text, and so on.
template <class Reader>
using ArgValue = std::remove_cvref_t<decltype(*std::declval<Reader>().read(
    std::string_view(), std::declval<const shell::Invoke&>()))>;

// Reads the arguments in order. The first that cannot be read rejects the call and the ones
// after it are not read; the body then does not run.
template <class... Readers>
std::optional<std::tuple<ArgValue<Readers>...>> read_args(std::string_view command,
                                                          const std::tuple<Readers...>& readers,
                                                          shell::Invoke& call) {
  std::tuple<std::optional<ArgValue<Readers>>...> values;
  auto read_one = [&](const auto& reader, auto& value) {
    auto read = reader.read(command, call);
    if (!read) {
      call.resolver.reject(read.error());
      return false;
    }
    value.emplace(std::move(*read));
    return true;
  };
  auto read_all = [&]<size_t... I>(std::index_sequence<I...>) {
    return (read_one(std::get<I>(readers), std::get<I>(values)) && ...);
  };
  if (!read_all(std::index_sequence_for<Readers...>{})) return std::nullopt;
  return std::apply(
      [](auto&... value) { return std::tuple<ArgValue<Readers>...>(std::move(*value)...); },
      values);
}

// The task takes the whole call; the dispatcher returns without waiting.
inline void start_task(std::function<void(shell::Invoke)> task, shell::Invoke call) {
  shell::GlobalAsyncRuntime::get().spawn(
      [task = std::move(task), call = std::move(call)]() mutable { task(std::move(call)); });
}

}  // namespace command_detail

template <class... Readers, class Body, class Answer>
Command command(std::string_view name, AtOnce, std::tuple<Readers...> readers, Body body,
                Answer answer) {
  return {name, [=](shell::Invoke call) {
            auto values = command_detail::read_args(name, readers, call);
            if (values) answer(call.resolver, std::apply(body, std::move(*values)));
          }};
}

template <class... Readers, class Body, class Answer>
Command command(std::string_view name, TaskOnBlockingPool, std::tuple<Readers...> readers,
                Body body, Answer answer) {
  auto task = [=](shell::Invoke call) {
    auto values = command_detail::read_args(name, readers, call);
    if (!values) return;
    shell::spawn_blocking([body, values = std::move(*values)]() mutable {
      return std::apply(body, std::move(values));
    }).then([answer, resolver = call.resolver](auto outcome) mutable {
      if (outcome) {
        answer(resolver, std::move(outcome).value());
      } else {
        answer(resolver, outcome.error());
      }
    });
  };
  return {name, [task](shell::Invoke call) { command_detail::start_task(task, std::move(call)); }};
}

template <class... Readers, class Body>
Command command(std::string_view name, Task, std::tuple<Readers...> readers, Body body, ByTheBody) {
  auto task = [=](shell::Invoke call) {
    auto values = command_detail::read_args(name, readers, call);
    if (!values) return;
    std::apply([&](auto&&... value) { body(std::move(value)..., call.resolver); },
               std::move(*values));
  };
  return {name, [task](shell::Invoke call) { command_detail::start_task(task, std::move(call)); }};
}

}  // namespace tessarine::core
