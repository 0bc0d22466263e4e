// Events from the back end to every window of the front end, and the
// application handle that commands and long operations carry to send them and
// to find the process's managed state.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/state_registry.h"

namespace orvane::core {

// Delivers a named event with a JSON payload to the front end. Failures are
// the sink's business: emitting never throws towards the caller. Payloads are
// ordered_json so that objects whose key order is fixed keep it on the wire; a
// plain nlohmann::json converts implicitly (its keys then come sorted).
using EventPayload = nlohmann::ordered_json;

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const EventPayload& payload) = 0;
  // Delivers an event to the window with this label only; answers the error
  // text when it cannot be sent. Sinks without windows send it to everyone.
  virtual std::optional<std::string> emit_to(std::string_view label, std::string_view event,
                                             const EventPayload& payload) {
    (void)label;
    emit(event, payload);
    return std::nullopt;
  }
};

// A sink that drops everything (command-line modes, tests that do not care).
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, const EventPayload&) override {}
};

// What the window shell hands to commands: where events go, the managed state,
// and the application's version. Cheap to copy.
class AppHandle {
 public:
  AppHandle();
  AppHandle(std::shared_ptr<EventSink> events, std::shared_ptr<StateRegistry> state);

  void emit(std::string_view event, const EventPayload& payload) const noexcept;
  // To one window only; the error text when it could not be sent.
  std::optional<std::string> emit_to(std::string_view label, std::string_view event,
                                     const EventPayload& payload) const noexcept;
  StateRegistry& state() const { return *state_; }
  const std::shared_ptr<EventSink>& events() const { return events_; }
  static std::string version();

 private:
  std::shared_ptr<EventSink> events_;
  std::shared_ptr<StateRegistry> state_;
};

}  // namespace orvane::core
