// The process-wide progress state of long operations and the two status
// events it sends: "search-status" (the whole operation, a weighted percent
// across its stages) and "search-sub-status" (the step at hand).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/events.h"

namespace orvane::core {

struct ProgressStage {
  std::string name;
  double weight = 0;
};

struct ProgressState {
  std::optional<std::size_t> current;
  std::vector<ProgressStage> stages;
  std::string message;
  std::uint64_t percent = 0;
};

// {stage, progress, message}, keys in that order.
nlohmann::ordered_json status_payload(std::string_view stage, std::uint64_t progress,
                                      std::string_view message);

void install_progress_stages(const std::vector<std::pair<std::string, double>>& stages);
void begin_stage(const AppHandle& app, std::string_view name);
void set_stage_weight(std::string_view name, double weight);
void report_status(const AppHandle& app, std::string_view stage, std::uint64_t percent,
                   std::string_view message);
void emit_search_status(const AppHandle& app, std::string_view stage, std::uint64_t percent,
                        std::string_view message);
void clear_progress_stages();
std::uint64_t overall_progress(const ProgressState& state);

// A snapshot of the state, for tests and diagnostics.
std::optional<ProgressState> progress_snapshot();
// Marks the state as broken, as after a crash while it was held; from then on
// the operations leave it untouched. For tests.
void poison_progress_for_testing(bool poisoned);

// Clears the stage list when it goes out of scope (success, failure or an
// exception), so an operation never leaves its stages installed.
class ProgressStagesGuard {
 public:
  explicit ProgressStagesGuard(const std::vector<std::pair<std::string, double>>& stages) {
    install_progress_stages(stages);
  }
  ~ProgressStagesGuard() { clear_progress_stages(); }
  ProgressStagesGuard(const ProgressStagesGuard&) = delete;
  ProgressStagesGuard& operator=(const ProgressStagesGuard&) = delete;
};

}  // namespace orvane::core
