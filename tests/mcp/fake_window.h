// A stand-in for the window shell in the assistant's tests: records events,
// and answers "mcp-request" events of the main window through a function the
// test sets (on a thread of its own, as the real page answers later).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/events.h"
#include "mcp/server/tool_context.h"
#include "mcp/server/window_requests.h"

namespace orvane::mcp::testing {

struct SeenEvent {
  std::string label;  // empty when sent to every window
  std::string name;
  nlohmann::json payload;
};

class FakeWindow final : public core::EventSink {
 public:
  // What the page does with a request: answer (result, error) or stay silent.
  using Answer = std::function<std::optional<std::pair<nlohmann::json, nlohmann::json>>(const nlohmann::json&)>;

  void emit(std::string_view event, const core::EventPayload& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({"", std::string(event), nlohmann::json::parse(payload.dump())});
    changed_.notify_all();
  }
  std::optional<std::string> emit_to(std::string_view label, std::string_view event,
                                     const core::EventPayload& payload) override {
    nlohmann::json copy = nlohmann::json::parse(payload.dump());
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      if (fail_) return *fail_;
      events_.push_back({std::string(label), std::string(event), copy});
      answer = answer_;
      changed_.notify_all();
    }
    if (answer && label == kMainWindowLabel && event == kRequestEvent) {
      std::thread([answer, copy] {
        if (auto reply = answer(copy)) deliver_window_reply(copy["id"].get<std::uint64_t>(), reply->first, reply->second);
      }).detach();
    }
    return std::nullopt;
  }

  void answer_with(Answer a) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(a);
  }
  void fail_sending(std::string text) {
    std::lock_guard lock(mutex_);
    fail_ = std::move(text);
  }
  std::vector<SeenEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until `pred` holds for the events seen so far.
  bool wait_for(const std::function<bool(const std::vector<SeenEvent>&)>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return pred(events_); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SeenEvent> events_;
  Answer answer_;
  std::optional<std::string> fail_;
};

// An application handle whose window is a FakeWindow, installed as the tools'
// application.
inline std::pair<core::AppHandle, std::shared_ptr<FakeWindow>> fake_app() {
  auto window = std::make_shared<FakeWindow>();
  core::AppHandle app(window, std::make_shared<core::StateRegistry>());
  set_tool_app(app);
  return {app, window};
}

}  // namespace orvane::mcp::testing
