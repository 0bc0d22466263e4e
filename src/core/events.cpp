/*
 * Passes each event to a shared sink and keeps sink failures away from callers: emit drops them,
 * while emit_to turns them into text.
 */
#include "core/events.h"

namespace orvane::core {

AppHandle::AppHandle()
    : events_(std::make_shared<NullEventSink>()), state_(std::make_shared<StateRegistry>()) {}

// A null argument is replaced by a default object, so a newly built handle can be used without
// null checks.
AppHandle::AppHandle(std::shared_ptr<EventSink> events, std::shared_ptr<StateRegistry> state)
    : events_(events ? std::move(events) : std::make_shared<NullEventSink>()),
      state_(state ? std::move(state) : std::make_shared<StateRegistry>()) {}

void AppHandle::emit(std::string_view event, const EventPayload& payload) const noexcept {
  try {
    events_->emit(event, payload);
  } catch (...) {
    // A failed emit is dropped: the front end may be gone.
  }
}

std::optional<std::string> AppHandle::emit_to(std::string_view label, std::string_view event,
                                              const EventPayload& payload) const noexcept {
  try {
    return events_->emit_to(label, event, payload);
  } catch (const std::exception& e) {
    // The message is copied because what() belongs to the exception, which ends with this handler.
    return std::string(e.what());
  } catch (...) {
    return std::string("the event could not be sent");
  }
}

std::string AppHandle::version() { return ORV_VERSION; }

}  // namespace orvane::core
