#include "shell/runtime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tessarine::shell {

std::string JoinError::display() const {
  std::string s = "task " + std::to_string(id);
  if (kind == Kind::Cancelled) return s + " was cancelled";
  if (!message) return s + " panicked";
  return s + " panicked with message \"" + *message + "\"";
}

std::optional<std::string> panic_message(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string(ex.what());
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return std::string(s);
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

// A thread of the blocking pool that has had nothing to do for this long ends, so that the pool
// shrinks back after a burst.
constexpr auto kBlockingIdle = std::chrono::seconds(10);

// Threads are started as jobs come and none is free, up to `max`; beyond that the jobs queue, in
// order. Nothing that the main thread or a task waits for runs here: a task hands its work over
// and takes the answer as a new task, and the main thread only hands over. So a full pool (a
// folder dialog holds its thread until the user closes it, a download up to a minute) delays the
// queued jobs and stalls nothing else.
class BlockingPool {
 public:
  explicit BlockingPool(size_t max) : max_(max) {}

  void run(std::function<void()> job) {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(m_);
      jobs_.push_back(std::move(job));
      if (jobs_.size() <= idle_ || threads_ >= max_) {
        cv_.notify_one();
        return;
      }
      ++threads_;
      try {
        std::thread([this] { work(); }).detach();
        return;
      } catch (const std::system_error&) {
        --threads_;
      }
      // No new thread. A running one takes the job later; with none at all the queue would
      // wait for ever, so it is dropped unrun, which each handle reports as cancelled.
      if (threads_ == 0) dropped.swap(jobs_);
    }
  }

 private:
  void work() {
    std::unique_lock lock(m_);
    for (;;) {
      if (jobs_.empty()) {
        ++idle_;
        const bool got = cv_.wait_for(lock, kBlockingIdle, [&] { return !jobs_.empty(); });
        --idle_;
        if (!got) {
          --threads_;
          return;
        }
      }
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        // A job that throws ends alone; the pool goes on.
      }
      job = nullptr;
      lock.lock();
    }
  }

  const size_t max_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  size_t threads_ = 0;  // started and not ended
  size_t idle_ = 0;     // of those, waiting for a job
};

}  // namespace

struct GlobalAsyncRuntime::Impl {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  std::vector<std::thread> workers;
  std::atomic<uint64_t> next_id{1};
  BlockingPool blocking{kBlockingThreads};

  void work() {
    for (;;) {
      std::function<void()> t;
      {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return !tasks.empty(); });
        t = std::move(tasks.front());
        tasks.pop_front();
      }
      try {
        t();
      } catch (...) {
        // A task that throws ends alone; the runtime goes on.
      }
    }
  }
};

GlobalAsyncRuntime::GlobalAsyncRuntime() : impl_(std::make_unique<Impl>()) {
  unsigned n = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i) {
    impl_->workers.emplace_back([this] { impl_->work(); });
    impl_->workers.back().detach();
  }
}

GlobalAsyncRuntime::~GlobalAsyncRuntime() = default;

GlobalAsyncRuntime& GlobalAsyncRuntime::get() {
  // Never destroyed: detached workers may still run while the process exits.
  static GlobalAsyncRuntime* rt = new GlobalAsyncRuntime();
  return *rt;
}

void GlobalAsyncRuntime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(impl_->m);
    impl_->tasks.push_back(std::move(task));
  }
  impl_->cv.notify_one();
}

uint64_t GlobalAsyncRuntime::reserve_id() {
  return impl_->next_id.fetch_add(1);
}

void GlobalAsyncRuntime::spawn_blocking_raw(std::function<void()> job) {
  impl_->blocking.run(std::move(job));
}

}  // namespace tessarine::shell
