#include "shell/runtime.h"

#include <atomic>
#include <deque>
#include <exception>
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

struct GlobalAsyncRuntime::Impl {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  std::vector<std::thread> workers;
  std::atomic<uint64_t> next_id{1};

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
  try {
    std::thread([job = std::move(job)]() mutable { job(); }).detach();
  } catch (const std::system_error&) {
    // No thread: the job is dropped unrun, which its handle reports as cancelled.
  }
}

}  // namespace tessarine::shell
