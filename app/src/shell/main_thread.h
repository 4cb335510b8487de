#pragma once
// The one way from any thread to the main thread, where every GTK and WebKit call happens.
#include <functional>

namespace tessarine::shell {

// Runs `fn` on the main thread's event loop, later, in the order of the calls.
void dispatch(std::function<void()> fn);

}  // namespace tessarine::shell
