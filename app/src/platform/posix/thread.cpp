#include "platform/thread.h"

#include <pthread.h>

namespace tessarine::platform {
namespace {

struct Start {
  const char* name;
  const std::function<void()>* job;
};

void* run_job(void* arg) {
  const auto* start = static_cast<const Start*>(arg);
  // Named by itself before the job runs, so the job already sees its name. The name is a help for
  // debuggers only; one too long for the system is left unset.
  pthread_setname_np(pthread_self(), start->name);
  (*start->job)();
  return nullptr;
}

}  // namespace

Result<Unit, SystemError> run_on_thread_and_wait(size_t stack_bytes, const char* name,
                                                 const std::function<void()>& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  Start start{name, &job};
  if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return Err(SystemError::of(rc));
  pthread_join(thread, nullptr);
  return Unit{};
}

}  // namespace tessarine::platform
