#include "platform/thread.h"

#include <pthread.h>

#include <cstring>

namespace tessarine::platform {
namespace {

void* run_job(void* job) {
  (*static_cast<const std::function<void()>*>(job))();
  return nullptr;
}

}  // namespace

Result<Unit> run_on_thread_and_wait(size_t stack_bytes, const char* name,
                                    const std::function<void()>& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0)
    rc = pthread_create(&thread, &attr, run_job, const_cast<std::function<void()>*>(&job));
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return err(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
  // The name is a help for debuggers only; a name too long for the system is left unset.
  pthread_setname_np(thread, name);
  pthread_join(thread, nullptr);
  return Unit{};
}

}  // namespace tessarine::platform
