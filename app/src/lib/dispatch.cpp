#include "lib/dispatch.h"

#include <vector>

#include "lib/command.h"

namespace tessarine::core {
namespace {

// The nine commands, in the order their names are compared. A command is one entry here and a
// body of its own (commands.h).
const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      command("detect_wow", AtOnce{}, args(), detect_wow, PathOrNull{}),
      command("validate_path", AtOnce{}, args(Text{"path"}), validate_path, TrueOrFalse{}),
      command("pick_folder", TaskOnBlockingPool{}, args(OptionalText{"current"}),
              pick_folder_dialog, PathOrNull{}),
      command("wow_running", AtOnce{}, args(), wow_running, TrueOrFalse{}),
      command("refresh_spec", TaskOnBlockingPool{}, args(Text{"base"}, Text{"spec"}),
              request_spec_refresh, TextOrError{}),
      command("talent_status", TaskOnBlockingPool{}, args(Text{"base"}), fetch_talent_status,
              TextOrError{}),
      command("sync", TaskOnBlockingPool{}, args(Text{"wowPath"}, Text{"source"}), sync_talent_data,
              SyncResultOrError{}),
      command("check_update", Task{}, args(App{"app"}), check_update, ByTheBody{}),
      command("install_update", Task{}, args(App{"app"}), install_update, ByTheBody{}),
  };
  return table;
}

}  // namespace

bool dispatch_command(shell::Invoke call) {
  // Byte for byte: "Sync" is not "sync". Any other name leaves the call unanswered here.
  for (const auto& c : commands()) {
    if (c.name == call.message.command) {
      c.run(std::move(call));
      return true;
    }
  }
  return false;
}

}  // namespace tessarine::core
