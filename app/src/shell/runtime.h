#pragma once
// The process-wide asynchronous runtime: a task pool for command tasks and a blocking pool for
// work that may block (dialogs, HTTP, files). Created on first use; lives until the process ends.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"

namespace tessarine::shell {

// Why a blocking job did not give its result.
struct JoinError {
  enum class Kind { Panicked, Cancelled };
  uint64_t id = 0;
  Kind kind = Kind::Panicked;
  std::optional<std::string> message;  // the panic's text, when it carried one
  // "task {id} panicked with message \"...\"", "task {id} panicked", "task {id} was cancelled"
  std::string display() const;
};

class GlobalAsyncRuntime {
 public:
  static GlobalAsyncRuntime& get();  // created on first use

  // Starts a detached task on the task pool.
  void spawn(std::function<void()> task);
  // Numbers a task; every blocking job gets one before it starts.
  uint64_t reserve_id();
  // Runs a job on the blocking pool: one thread per running job, at most kBlockingThreads at
  // once; jobs beyond them wait their turn in order.
  void spawn_blocking_raw(std::function<void()> job);

  // Far more than the page ever overlaps (a download of up to a minute, a status poll, a refresh,
  // an open folder dialog each), so that a queued job is the exception.
  static constexpr size_t kBlockingThreads = 64;

  GlobalAsyncRuntime(const GlobalAsyncRuntime&) = delete;
  GlobalAsyncRuntime& operator=(const GlobalAsyncRuntime&) = delete;

 private:
  GlobalAsyncRuntime();
  ~GlobalAsyncRuntime();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Turns whatever a failed job threw into its panic message (none for a non-text exception).
std::optional<std::string> panic_message(std::exception_ptr e);

template <class T>
class TaskJoinHandle {
 public:
  using Outcome = Result<T, JoinError>;

  // Waits on the calling thread.
  Outcome join() {
    std::unique_lock lock(state_->m);
    state_->cv.wait(lock, [&] { return state_->outcome.has_value(); });
    return std::move(*state_->outcome);
  }
  // Runs `then` as a new task once the job has ended, so no task-pool worker waits meanwhile.
  void then(std::function<void(Outcome)> then) {
    std::unique_lock lock(state_->m);
    if (state_->outcome) {
      auto o = std::move(*state_->outcome);
      lock.unlock();
      GlobalAsyncRuntime::get().spawn(
          [then = std::move(then), o = std::make_shared<Outcome>(std::move(o))]() mutable {
            then(std::move(*o));
          });
      return;
    }
    state_->then = std::move(then);
  }
  uint64_t id() const { return state_->id; }

  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Outcome> outcome;
    std::function<void(Outcome)> then;
    uint64_t id = 0;
  };
  explicit TaskJoinHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}

 private:
  std::shared_ptr<State> state_;
};

// Hands `job` to the blocking pool. A job that throws is a panic; a job that the pool drops
// without running is cancelled.
template <class F>
auto spawn_blocking(F job) -> TaskJoinHandle<decltype(job())> {
  using T = decltype(job());
  using H = TaskJoinHandle<T>;
  auto state = std::make_shared<typename H::State>();
  auto finish = [state](typename H::Outcome o) {
    std::unique_lock lock(state->m);
    if (state->then) {
      auto then = std::move(state->then);
      lock.unlock();
      GlobalAsyncRuntime::get().spawn(
          [then = std::move(then), o = std::make_shared<typename H::Outcome>(std::move(o))]() {
            then(std::move(*o));
          });
      return;
    }
    state->outcome.emplace(std::move(o));
    state->cv.notify_all();
  };
  // Reports cancellation when the job is destroyed unrun. Built in place: a temporary copy
  // would report its own destruction as a cancellation.
  struct Guard {
    Guard(std::shared_ptr<typename H::State> s, std::function<void(typename H::Outcome)> f)
        : state(std::move(s)), finish(std::move(f)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    std::shared_ptr<typename H::State> state;
    std::function<void(typename H::Outcome)> finish;
    bool done = false;
    ~Guard() {
      if (!done) finish(Err(JoinError{state->id, JoinError::Kind::Cancelled, std::nullopt}));
    }
  };
  state->id = GlobalAsyncRuntime::get().reserve_id();
  auto guard = std::make_shared<Guard>(state, finish);
  GlobalAsyncRuntime::get().spawn_blocking_raw([guard, job = std::move(job)]() mutable {
    guard->done = true;
    try {
      guard->finish(typename H::Outcome(job()));
    } catch (...) {
      guard->finish(Err(JoinError{guard->state->id, JoinError::Kind::Panicked,
                                  panic_message(std::current_exception())}));
    }
  });
  return H(state);
}

}  // namespace tessarine::shell
