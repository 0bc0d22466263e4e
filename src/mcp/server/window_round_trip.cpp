/*
 * Turns an event sent to the page into a blocking call. The asking thread waits for the window to
 * be ready, files a slot under a new id, sends the event with that id and sleeps on the slot. The
 * reply takes the slot out of the table by id, fills it and wakes the sleeper. The table's mutex
 * guards only the map and each slot has its own, so one waiting request doesn't block the others.
 */
#include "mcp/server/window_round_trip.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "mcp/server/mcp_flags.h"
#include "mcp/server/tool_context.h"
#include "mcp/server/window_requests.h"

namespace orvane::mcp {

using nlohmann::json;

namespace {

constexpr std::string_view kNotReady = "Orvane's window isn't ready yet. Try again in a moment.";
constexpr std::string_view kNoAnswer = "Orvane's window didn't answer";
// 150 checks 200 ms apart allow about 30 seconds, spent before the caller's own timeout starts.
constexpr int kReadyChecks = 150;
constexpr std::chrono::milliseconds kReadyPause{200};

// The one-shot slot a request's answer is put into.
struct ReplySlot {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<ToolOutcome> reply;
  bool discarded = false;
};

std::atomic<std::uint64_t> g_next_id{1};

struct PendingTable {
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<ReplySlot>> slots;
};
PendingTable& pending() {
  static PendingTable table;
  return table;
}

bool wait_until_ready() {
  for (int i = 0; i < kReadyChecks; ++i) {
    if (MCP_WINDOW_READY.load()) return true;
    std::this_thread::sleep_for(kReadyPause);
  }
  return MCP_WINDOW_READY.load();
}

// Finding and erasing under one lock lets a single caller get the slot; a second reply to the id
// gets null.
std::shared_ptr<ReplySlot> take_slot(std::uint64_t id) {
  auto& table = pending();
  std::lock_guard lock(table.mutex);
  auto it = table.slots.find(id);
  if (it == table.slots.end()) return nullptr;
  auto slot = std::move(it->second);
  table.slots.erase(it);
  return slot;
}

}  // namespace

std::size_t pending_window_requests() {
  auto& table = pending();
  std::lock_guard lock(table.mutex);
  return table.slots.size();
}

ToolOutcome ask_window(std::string_view kind, json payload, std::chrono::milliseconds timeout) {
  if (!wait_until_ready()) return ToolOutcome::fail(std::string(kNotReady));
  auto app = tool_app();
  if (!app) return ToolOutcome::fail(std::string(kNotReady));

  const std::uint64_t id = g_next_id.fetch_add(1);
  // Shared, so a reply that took the slot just as the wait timed out still writes to a live
  // object.
  auto slot = std::make_shared<ReplySlot>();
  {
    auto& table = pending();
    std::lock_guard lock(table.mutex);
    // Filed before the event is sent, else a fast reply would find no slot and be dropped.
    table.slots.emplace(id, slot);
  }
  core::EventPayload event = core::EventPayload::object();
  event["id"] = id;
  event["kind"] = std::string(kind);
  event["payload"] = std::move(payload);
  if (auto error = app->emit_to(kMainWindowLabel, kRequestEvent, event)) {
    take_slot(id);
    return ToolOutcome::fail(*error);
  }

  std::optional<ToolOutcome> answer;
  bool discarded = false;
  {
    std::unique_lock lock(slot->mutex);
    // The condition is tested before sleeping too, so a reply that came earlier isn't missed.
    slot->arrived.wait_for(lock, timeout, [&] { return slot->reply.has_value() || slot->discarded; });
    answer = std::move(slot->reply);
    discarded = slot->discarded;
  }
  // Clears the entry after a timeout; after a reply it is already gone and this does nothing.
  take_slot(id);
  if (answer) return std::move(*answer);
  if (discarded) return ToolOutcome::fail(std::string(kNoAnswer));
  return ToolOutcome::fail(std::string(kWindowTimeout));
}

void deliver_window_reply(std::uint64_t id, const json& result, const json& error) {
  auto slot = take_slot(id);
  if (!slot) return;  // nobody waits: unknown id, a second answer, or too late
  std::lock_guard lock(slot->mutex);
  if (error.is_string())
    slot->reply = ToolOutcome::fail(error.get<std::string>());
  else
    slot->reply = ToolOutcome::ok(result);
  slot->arrived.notify_all();
}

}  // namespace orvane::mcp
