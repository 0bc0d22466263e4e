// Small builders of records and settings for the search tests.
#pragma once

#include <initializer_list>
#include <mutex>
#include <vector>
#include <string>
#include <utility>

#include "core/events.h"
#include "records/file_record.h"
#include "records/filename_keys.h"
#include "records/settings.h"

namespace orvane::test {

// Keeps every event sent, for the tests that look at progress and reasons.
struct EventRecorder : core::EventSink {
  // Guards events, so emit can run on worker threads while a test reads through the methods below;
  // touching events directly bypasses it.
  std::mutex m;
  std::vector<std::pair<std::string, core::EventPayload>> events;
  void emit(std::string_view e, const core::EventPayload& p) override {
    std::lock_guard l(m);
    events.emplace_back(std::string(e), p);
  }
  // Copies matches in arrival order under the lock, so the result stays valid while more events
  // come in.
  std::vector<core::EventPayload> of(const std::string& event) {
    std::lock_guard l(m);
    std::vector<core::EventPayload> out;
    for (auto& [e, p] : events)
      if (e == event) out.push_back(p);
    return out;
  }
  // Must not take the lock itself: of() does, and std::mutex is not recursive. Payloads without a
  // "message" are skipped, so the result can be shorter than of() gives.
  std::vector<std::string> messages(const std::string& event) {
    std::vector<std::string> out;
    for (auto& p : of(event))
      if (p.contains("message")) out.push_back(p["message"].get<std::string>());
    return out;
  }
  // Compares the whole text, not a part of it, and is also false when the event was never sent.
  bool saw(const std::string& event, const std::string& message) {
    for (auto& m : messages(event))
      if (m == message) return true;
    return false;
  }
};

// Passed tags replace the default: record("a") carries Keep, record("a", {}, {}) carries no tag.
inline records::FileRecord record(std::string path, std::initializer_list<std::pair<std::string, std::string>> cols = {},
                                   std::initializer_list<records::Algorithm> tags = {records::Algorithm::Keep}) {
  records::FileRecord r;
  r.path = std::move(path);
  for (const auto& [k, v] : cols) r.column_values.set(k, v);
  for (auto t : tags) r.algorithms.insert(t);
  return r;
}

// A record whose filename key is computed with both switches on.
inline records::FileRecord keyed(std::string path, const records::Preferences& prefs,
                                  std::initializer_list<std::pair<std::string, std::string>> cols = {},
                                  std::initializer_list<records::Algorithm> tags = {records::Algorithm::Keep}) {
  auto r = record(std::move(path), cols, tags);
  // Comes after path, columns and tags are filled in; columns changed later by the test do not
  // rerun it.
  records::filename_key(r, true, true, prefs);
  return r;
}

inline records::PreservationLogic rule(std::string column, records::RuleOperator op, std::string variable = "") {
  // Filled by position, and column and variable are both strings, so swapping them would still
  // compile.
  return {std::move(column), op, std::move(variable)};
}

}  // namespace orvane::test
