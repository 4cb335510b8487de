#include "lib/dispatch.h"

#include <optional>
#include <string>
#include <utility>

#include "lib/args.h"
#include "lib/commands.h"
#include "shell/runtime.h"

namespace tessarine::core {
namespace {

nlohmann::json optional_text(const std::optional<std::string>& s) {
  return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
}

// Answers a service call's text, or its error, or the runtime's description of a failed job.
void answer_text(shell::InvokeResolver& resolver,
                 shell::TaskJoinHandle<Result<std::string>>::Outcome outcome) {
  if (!outcome.ok()) {
    resolver.reject(outcome.error().to_string());
    return;
  }
  auto& r = outcome.value();
  if (r.ok()) {
    resolver.resolve(nlohmann::json(std::move(r.value())));
  } else {
    resolver.reject(r.error());
  }
}

void pick_folder_task(shell::Invoke call) {
  auto current = ipc_arg_option_string("pick_folder", "current", call);
  if (!current) {
    call.resolver.reject(current.error());
    return;
  }
  shell::spawn_blocking([current = std::move(*current)] {
    return pick_folder_dialog(current);
  }).then([resolver = call.resolver](auto outcome) mutable {
    // A failed dialog job counts as a cancelled dialog.
    resolver.resolve(outcome.ok() ? optional_text(outcome.value()) : nlohmann::json(nullptr));
  });
}

void refresh_spec_task(shell::Invoke call) {
  auto base = ipc_arg_string("refresh_spec", "base", call);
  if (!base) {
    call.resolver.reject(base.error());
    return;
  }
  auto spec = ipc_arg_string("refresh_spec", "spec", call);
  if (!spec) {
    call.resolver.reject(spec.error());
    return;
  }
  shell::spawn_blocking([base = std::move(*base), spec = std::move(*spec)] {
    return request_spec_refresh(base, spec);
  }).then([resolver = call.resolver](auto outcome) mutable {
    answer_text(resolver, std::move(outcome));
  });
}

void talent_status_task(shell::Invoke call) {
  auto base = ipc_arg_string("talent_status", "base", call);
  if (!base) {
    call.resolver.reject(base.error());
    return;
  }
  shell::spawn_blocking([base = std::move(*base)] {
    return fetch_talent_status(base);
  }).then([resolver = call.resolver](auto outcome) mutable {
    answer_text(resolver, std::move(outcome));
  });
}

void sync_task(shell::Invoke call) {
  auto wow_path = ipc_arg_string("sync", "wowPath", call);
  if (!wow_path) {
    call.resolver.reject(wow_path.error());
    return;
  }
  auto source = ipc_arg_string("sync", "source", call);
  if (!source) {
    call.resolver.reject(source.error());
    return;
  }
  shell::spawn_blocking([wow_path = std::move(*wow_path), source = std::move(*source)] {
    return sync_talent_data(wow_path, source);
  }).then([resolver = call.resolver](auto outcome) mutable {
    if (!outcome.ok()) {
      resolver.reject(outcome.error().to_string());
    } else if (outcome.value().ok()) {
      resolver.resolve_json_text(write_sync_result_json(outcome.value().value()));
    } else {
      resolver.reject(outcome.value().error());
    }
  });
}

void check_update_task(shell::Invoke call) {
  auto app = ipc_arg_app_handle("check_update", "app", call);
  check_update(std::move(app), call.resolver);
}

void install_update_task(shell::Invoke call) {
  auto app = ipc_arg_app_handle("install_update", "app", call);
  install_update(std::move(app), call.resolver);
}

// The task takes the whole call; the dispatcher returns without waiting.
void start_task(void (*task)(shell::Invoke), shell::Invoke call) {
  shell::GlobalAsyncRuntime::get().spawn(
      [task, call = std::move(call)]() mutable { task(std::move(call)); });
}

}  // namespace

bool dispatch_command(shell::Invoke call) {
  const std::string name = call.message.command;
  if (name == "detect_wow") {
    call.resolver.resolve(optional_text(detect_wow()));
    return true;
  }
  if (name == "validate_path") {
    auto path = ipc_arg_string(name, "path", call);
    if (!path) {
      call.resolver.reject(path.error());
    } else {
      call.resolver.resolve(validate_path(*path));
    }
    return true;
  }
  if (name == "pick_folder") {
    start_task(pick_folder_task, std::move(call));
    return true;
  }
  if (name == "wow_running") {
    call.resolver.resolve(wow_running());
    return true;
  }
  if (name == "refresh_spec") {
    start_task(refresh_spec_task, std::move(call));
    return true;
  }
  if (name == "talent_status") {
    start_task(talent_status_task, std::move(call));
    return true;
  }
  if (name == "sync") {
    start_task(sync_task, std::move(call));
    return true;
  }
  if (name == "check_update") {
    start_task(check_update_task, std::move(call));
    return true;
  }
  if (name == "install_update") {
    start_task(install_update_task, std::move(call));
    return true;
  }
  return false;
}

}  // namespace tessarine::core
