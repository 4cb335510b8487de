/*
 * Tests the shell runtime: JoinError's display text, spawn_blocking handles that run a job and
 * deliver its value or a JoinError through join() or a then() callback, and the shared
 * GlobalAsyncRuntime task pool. Each wait on a promise has a timeout, so a callback that never
 * runs fails the test after a few seconds instead of hanging it. The blocking-pool tests hold jobs
 * inside their bodies behind a shared future or a condition variable, check how many run at once,
 * then release them and wait for every answer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "shell/runtime.h"

namespace tessarine::shell {
namespace {

TEST(JoinError, Texts) {
  auto error = [](uint64_t id, JoinError::Kind kind, std::optional<std::string> message) {
    JoinError e;
    e.id = id;
    e.kind = kind;
    e.message = std::move(message);
    return e;
  };
  using K = JoinError::Kind;
  EXPECT_EQ(error(7, K::Panicked, "boom").display(), "task 7 panicked with message \"boom\"");
  // An empty message still prints the quoted part; only nullopt drops the whole "with message"
  // clause.
  EXPECT_EQ(error(7, K::Panicked, "").display(), "task 7 panicked with message \"\"");
  EXPECT_EQ(error(12, K::Panicked, std::nullopt).display(), "task 12 panicked");
  EXPECT_EQ(error(3, K::Cancelled, std::nullopt).display(), "task 3 was cancelled");
}

TEST(SpawnBlocking, JoinGivesTheResult) {
  auto h = spawn_blocking([] { return 41 + 1; });
  auto o = h.join();
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(*o, 42);
}

TEST(SpawnBlocking, AThrowingJobIsAPanicWithItsMessage) {
  struct Case {
    const char* name;
    std::function<int()> job;
    std::optional<std::string> message;
  };
  // Three thrown types are expected to keep their text: a std::exception, a std::string and a C
  // string. An int carries no text, so its message is nullopt.
  const std::vector<Case> cases = {
      {"std::exception", []() -> int { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {"string", []() -> int { throw std::string("plain text"); }, "plain text"},
      {"C string", []() -> int { throw "c text"; }, "c text"},
      {"no text", []() -> int { throw 42; }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = spawn_blocking(c.job);
    // The id is read before join() because the error must carry that same id.
    uint64_t id = h.id();
    auto o = h.join();
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.error().id, id);
    EXPECT_EQ(o.error().kind, JoinError::Kind::Panicked);
    EXPECT_EQ(o.error().message, c.message);
    // The expected text is built by the same rule that is checked directly in JoinError.Texts.
    std::string expected = "task " + std::to_string(id) + " panicked";
    if (c.message) expected += " with message \"" + *c.message + "\"";
    EXPECT_EQ(o.error().display(), expected);
  }
}

TEST(SpawnBlocking, TasksAreNumberedAnew) {
  auto a = spawn_blocking([] { return 1; });
  auto b = spawn_blocking([] { return 2; });
  // Ids are expected to be nonzero and to rise with each spawn.
  EXPECT_NE(a.id(), 0u);
  EXPECT_GT(b.id(), a.id());
  EXPECT_TRUE(a.join().ok());
  EXPECT_TRUE(b.join().ok());
}

TEST(SpawnBlocking, ThenRunsOnceWhetherTheJobEndsBeforeOrAfter) {
  // Slow job: then() is registered first. Fast job: the outcome is there first.
  for (int delay_ms : {50, 0}) {
    SCOPED_TRACE(delay_ms);
    std::promise<Result<std::string, JoinError>> got;
    auto h = spawn_blocking([delay_ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      return std::string("done");
    });
    // With no delay, this sleep makes it very likely that the job has already finished. then()
    // must then hand over the stored outcome rather than miss it.
    if (delay_ms == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    h.then([&got](auto outcome) { got.set_value(std::move(outcome)); });
    auto f = got.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto o = f.get();
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(*o, "done");
  }
}

TEST(SpawnBlocking, APanicReachesThen) {
  std::promise<std::string> got;
  spawn_blocking([]() -> int { throw std::runtime_error("x"); }).then([&got](auto o) {
    got.set_value(o.ok() ? "ok" : o.error().display());
  });
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The task id is not known in advance, so any run of digits is accepted.
  EXPECT_TRUE(std::regex_match(f.get(), std::regex("task [0-9]+ panicked with message \"x\"")));
}

TEST(GlobalAsyncRuntime, ManyTasksAllRunAndAThrowingTaskStopsNothing) {
  auto& rt = GlobalAsyncRuntime::get();
  // get() must return the same instance on every call.
  EXPECT_EQ(&rt, &GlobalAsyncRuntime::get());
  constexpr int kTasks = 200;
  std::atomic<int> ran{0};
  std::promise<void> all;
  // The throwing task is queued first, and all 200 tasks after it must still run.
  rt.spawn([] { throw std::runtime_error("a task that fails"); });
  for (int i = 0; i < kTasks; ++i) {
    rt.spawn([&] {
      // Only the increment that reaches exactly kTasks sets the promise, so set_value happens
      // once.
      if (++ran == kTasks) all.set_value();
    });
  }
  EXPECT_EQ(all.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(GlobalAsyncRuntime, BlockingJobsDoNotHoldTheTaskPool) {
  // More waiting jobs than workers: each then() must still run.
  constexpr int kJobs = 64;
  std::atomic<int> answered{0};
  std::promise<void> all;
  std::promise<void> release;
  // A shared_future lets all 64 jobs wait on the one release.
  auto gate = release.get_future().share();
  for (int i = 0; i < kJobs; ++i) {
    spawn_blocking([gate] {
      gate.wait();
      return 1;
    }).then([&](auto) {
      if (++answered == kJobs) all.set_value();
    });
  }
  // A plain task still gets a worker while every job waits.
  std::promise<void> task_ran;
  // If the waiting blocking jobs took up the task workers, this task would get none while the gate
  // is closed, and the 10 s wait would fail.
  GlobalAsyncRuntime::get().spawn([&] { task_ran.set_value(); });
  EXPECT_EQ(task_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The gate opens only after the plain task has run, so that check happens while every job still
  // waits.
  release.set_value();
  EXPECT_EQ(all.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(GlobalAsyncRuntime, ABurstAboveThePoolSizeWaitsItsTurnAndIsAllAnswered) {
  static constexpr size_t kSize = GlobalAsyncRuntime::kBlockingThreads;
  // Twice the pool plus five, so the queue holds more than the pool. With kSize 4 that gives 13
  // jobs.
  static constexpr size_t kJobs = 2 * kSize + 5;
  // Shared with the jobs, which may outlive a failed assertion.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    // running counts the jobs currently inside their body; most records the highest value it
    // reached.
    size_t running = 0;
    size_t most = 0;
    bool open = false;
    void release() {
      {
        std::lock_guard lock(m);
        open = true;
      }
      cv.notify_all();
    }
  };
  auto gate = std::make_shared<Gate>();
  // The destructor opens the gate on any exit, including an early return from a failed ASSERT, so
  // queued jobs do not wait forever. The shared_ptr keeps the Gate alive for them.
  struct Release {
    std::shared_ptr<Gate> gate;
    ~Release() { gate->release(); }
  } release_at_end{gate};

  struct Answers {
    std::mutex m;
    std::vector<size_t> values;
    std::promise<void> all;
  };
  auto answers = std::make_shared<Answers>();
  for (size_t i = 0; i < kJobs; ++i) {
    spawn_blocking([gate, i] {
      std::unique_lock lock(gate->m);
      // The notify wakes the main thread, which waits for running to change.
      gate->most = std::max(gate->most, ++gate->running);
      gate->cv.notify_all();
      gate->cv.wait(lock, [&] { return gate->open; });
      --gate->running;
      return i;
    }).then([answers](auto outcome) {
      std::lock_guard lock(answers->m);
      // A failed outcome records kJobs, which no job returns, so the sorted check below reports
      // it.
      answers->values.push_back(outcome.ok() ? *outcome : kJobs);
      if (answers->values.size() == kJobs) answers->all.set_value();
    });
  }
  {
    // The pool fills up and stays full: the rest is queued, not given threads of its own.
    std::unique_lock lock(gate->m);
    // First wait until the pool is full, then allow 200 ms for any extra job to start; running
    // must stay exactly at kSize.
    ASSERT_TRUE(
        gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->running >= kSize; }));
    gate->cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return gate->running > kSize; });
    EXPECT_EQ(gate->running, kSize);
  }
  gate->release();
  ASSERT_EQ(answers->all.get_future().wait_for(std::chrono::seconds(30)),
            std::future_status::ready);
  std::lock_guard lock(answers->m);
  std::vector<size_t> got = answers->values;
  std::sort(got.begin(), got.end());
  for (size_t i = 0; i < kJobs; ++i) EXPECT_EQ(got[i], i) << "every job answers its own result";
  // The peak never went above the pool size.
  EXPECT_EQ(gate->most, kSize);
}

}  // namespace
}  // namespace tessarine::shell
