#pragma once
// The shell's command handler: routes each page call to one of the application's nine commands.
#include "shell/ipc.h"

namespace tessarine::core {

// True when the name is one of the nine: the call is then answered here or by the task started
// for it. False for any other name; the shell answers such a call itself.
bool dispatch_command(shell::Invoke call);

}  // namespace tessarine::core
