/*
 * Returns the stored wait and doubles the next one: 0, 500 ms, 1 s, up to 30 s. A process ending
 * 60 s after the last reload restarts at 0.
 */
#include "shell/reload_backoff.h"

#include <algorithm>

namespace tessarine::shell {

std::chrono::milliseconds ReloadBackoff::next_wait(Clock::time_point now) {
  if (reloaded_at_ && now - *reloaded_at_ >= kSteady) next_ = std::chrono::milliseconds{0};
  auto wait = next_;
  reloaded_at_ = now + wait;
  next_ = wait.count() == 0 ? kFirstWait : std::min(wait * 2, kLongestWait);
  return wait;
}

}  // namespace tessarine::shell
