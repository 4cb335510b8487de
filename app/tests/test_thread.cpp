// The start-up thread: its stack really is as large as asked, and a thread that cannot be made
// is reported, not run.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/thread.h"

namespace tessarine::platform {
namespace {

constexpr size_t k8MiB = 8 * 1024 * 1024;

TEST(Thread, RunsTheJobOnAThreadOfItsOwnWithTheStackAskedFor) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  size_t stack = 0;
  char name[32] = {};
  auto ran = run_on_thread_and_wait(k8MiB, "app-manifest", [&] {
    ran_on = std::this_thread::get_id();
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    ASSERT_EQ(pthread_attr_getstacksize(&attr, &stack), 0);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    // Most of the stack in one frame: a smaller stack would fault here.
    volatile char big[7 * 1024 * 1024];
    std::memset(const_cast<char*>(big), 1, sizeof big);
  });
  EXPECT_TRUE(ran.ok()) << ran.error().display();
  EXPECT_NE(ran_on, caller);
  EXPECT_GE(stack, k8MiB);
  EXPECT_STREQ(name, "app-manifest");
}

TEST(Thread, AThreadThatCannotBeCreatedGivesTheSystemsErrorAndRunsNothing) {
  bool ran = false;
  auto started = run_on_thread_and_wait(size_t{1} << 62, "too-big", [&] { ran = true; });
  ASSERT_FALSE(started.ok());
  EXPECT_FALSE(ran);
  const std::string failure = started.error().display();
  EXPECT_TRUE(failure.ends_with(")")) << failure;
  EXPECT_NE(failure.find(" (os error "), std::string::npos) << failure;
}

}  // namespace
}  // namespace tessarine::platform
