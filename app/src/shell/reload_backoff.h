#pragma once
// When to load the page again after its web process ended: at once the first time, then after
// a doubling wait while the process keeps ending, so a page that crashes its process on every
// load does not reload in a tight loop. A page that stays up for a while starts over.
#include <chrono>
#include <optional>

namespace tessarine::shell {

class ReloadBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstWait{500};
  static constexpr std::chrono::milliseconds kLongestWait{30'000};
  // A page that stayed up this long before its process ended was steady: the waits start over.
  static constexpr std::chrono::milliseconds kSteady{60'000};

  // The wait before the next load, for a process that ended at `now`.
  std::chrono::milliseconds next_wait(Clock::time_point now);

 private:
  std::optional<Clock::time_point> reloaded_at_;  // when the last wait was over
  std::chrono::milliseconds next_{0};
};

}  // namespace tessarine::shell
