#include "shell/ipc.h"

#include <atomic>
#include <utility>

namespace tessarine::shell {

struct InvokeResolver::State {
  std::atomic<bool> answered{false};
  Sink sink;
  // A call whose every holder let go without answering would leave the page waiting for ever.
  ~State() {
    if (!answered.exchange(true) && sink) {
      sink(false, nlohmann::json("the call ended without an answer").dump());
    }
  }
};

InvokeResolver::InvokeResolver(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

namespace {
std::string to_json_text(const nlohmann::json& value) {
  // Texts from files and the network may hold invalid UTF-8; the page gets U+FFFD for it.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

void InvokeResolver::resolve(const nlohmann::json& value) {
  if (state_->answered.exchange(true)) return;
  if (state_->sink) state_->sink(true, to_json_text(value));
}

void InvokeResolver::resolve_ordered(const nlohmann::ordered_json& value) {
  if (state_->answered.exchange(true)) return;
  if (state_->sink) {
    state_->sink(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

void InvokeResolver::resolve_json_text(std::string json_text) {
  if (state_->answered.exchange(true)) return;
  if (state_->sink) state_->sink(true, std::move(json_text));
}

void InvokeResolver::reject(const nlohmann::json& value) {
  if (state_->answered.exchange(true)) return;
  if (state_->sink) state_->sink(false, to_json_text(value));
}

}  // namespace tessarine::shell
