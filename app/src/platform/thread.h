#pragma once
// A thread with a stack of a chosen size, started and waited for.
#include <cstddef>
#include <functional>
#include <string>

#include "common/result.h"
#include "platform/system_error.h"

namespace tessarine::platform {

// Runs `job` on a new thread named `name` with a stack of `stack_bytes`, and waits for it to end.
// When the thread cannot be created, `job` does not run and the result is the system's error.
// `job` must not throw.
Result<Unit, SystemError> run_on_thread_and_wait(size_t stack_bytes, const char* name,
                                                 const std::function<void()>& job);

}  // namespace tessarine::platform
