// The waits before the page loads again after its web process ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/reload_backoff.h"

namespace tessarine::shell {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Each step passes next_wait the moment the process ended, and the page counts as loaded again
// once the returned wait is over. Uptime is therefore measured from the reload. In the first case
// the waits go 0, 500 and then double up to 16000, after which the test expects them to stay at
// 30000.
TEST(ReloadBackoff, WaitsLongerWhileTheProcessKeepsEnding) {
  struct Step {
    milliseconds after_load;  // how long the page was up when its process ended
    // The value next_wait is expected to return for this end.
    milliseconds wait;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"ends at once on every load",
       {{milliseconds{100}, milliseconds{0}},
        {milliseconds{100}, milliseconds{500}},
        {milliseconds{100}, milliseconds{1000}},
        {milliseconds{100}, milliseconds{2000}},
        {milliseconds{100}, milliseconds{4000}},
        {milliseconds{100}, milliseconds{8000}},
        {milliseconds{100}, milliseconds{16000}},
        {milliseconds{100}, milliseconds{30000}},
        {milliseconds{100}, milliseconds{30000}}}},
      {"a page that stays up starts over",
       {{seconds{5}, milliseconds{0}},
        {seconds{5}, milliseconds{500}},
        {seconds{60}, milliseconds{0}},
        {seconds{1}, milliseconds{500}}}},
      {"up a little less than the steady time still counts as ending at once",
       {{seconds{1}, milliseconds{0}},
        {milliseconds{59'999}, milliseconds{500}},
        {seconds{1}, milliseconds{1000}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReloadBackoff backoff;
    // A fixed starting point, so every case runs on the same timeline.
    auto loaded = ReloadBackoff::Clock::time_point{} + seconds{1000};
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("end " + std::to_string(i + 1));
      auto ended = loaded + c.steps[i].after_load;
      auto wait = backoff.next_wait(ended);
      EXPECT_EQ(wait, c.steps[i].wait);
      // The next load starts when this wait ends, so the next step's after_load is counted from
      // here.
      loaded = ended + wait;
    }
  }
}

}  // namespace
}  // namespace tessarine::shell
