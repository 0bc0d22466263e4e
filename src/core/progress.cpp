/*
 * Keeps one optional progress state behind a mutex and turns changes to it into status events. An
 * operation installs its stages, begins each by name, reports percentages within it and finally
 * clears the list. Figures are worked out under the lock but sent after its release, so a sink may
 * call back into these functions without deadlock.
 */
#include "core/progress.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace orvane::core {

namespace {
std::mutex g_mutex;
std::optional<ProgressState> g_state;  // guarded by g_mutex
bool g_poisoned = false;               // guarded by g_mutex

constexpr const char* kMain = "search-status";
constexpr const char* kSub = "search-sub-status";

void send(const AppHandle& app, const char* event, std::string_view stage, std::uint64_t progress,
          std::string_view message) {
  app.emit(event, status_payload(stage, progress, message));
}
}  // namespace

nlohmann::ordered_json status_payload(std::string_view stage, std::uint64_t progress,
                                      std::string_view message) {
  nlohmann::ordered_json j;
  j["stage"] = std::string(stage);
  j["progress"] = progress;
  j["message"] = std::string(message);
  return j;
}

// Takes the weights of the stages before the current one plus the finished share of its own. With
// weights 1 and 3 and the second stage at 50 percent, that is (1 + 1.5) / 4, or 62.5, which rounds
// to 63.
std::uint64_t overall_progress(const ProgressState& s) {
  double total = 0;
  for (const auto& st : s.stages) total += st.weight;
  // Keeps the division below from dividing by zero when there are no stages or their weights add
  // up to nothing.
  total = std::max(total, std::numeric_limits<double>::epsilon());
  if (!s.current) return 0;
  double before = 0;
  for (std::size_t i = 0; i < *s.current; ++i) before += s.stages[i].weight;
  double x = (before + static_cast<double>(s.percent) * s.stages[*s.current].weight / 100.0) / total * 100.0;
  double r = std::min(std::round(x), 100.0);  // std::round: halves away from zero
  // Written as a negation so that NaN gives 0 as well; converting NaN or a negative number to an
  // unsigned integer would be undefined.
  if (!(r > 0)) return 0;
  return static_cast<std::uint64_t>(r);
}

void install_progress_stages(const std::vector<std::pair<std::string, double>>& stages) {
  std::lock_guard lock(g_mutex);
  if (g_poisoned) return;
  ProgressState s;
  for (const auto& [name, weight] : stages) s.stages.push_back({name, weight});
  g_state = std::move(s);
}

void begin_stage(const AppHandle& app, std::string_view name) {
  std::uint64_t overall = 0;
  {
    std::lock_guard lock(g_mutex);
    if (g_poisoned || !g_state) return;
    auto& st = g_state->stages;
    auto it = std::find_if(st.begin(), st.end(), [&](const ProgressStage& s) { return s.name == name; });
    // An unknown name changes nothing and sends no event.
    if (it == st.end()) return;
    g_state->current = static_cast<std::size_t>(it - st.begin());
    g_state->percent = 0;
    // The name stays as the main message, which report_status sends again until emit_search_status
    // replaces it.
    g_state->message = std::string(name);
    overall = overall_progress(*g_state);
  }
  send(app, kMain, name, overall, name);
  send(app, kSub, name, 0, "");
}

void set_stage_weight(std::string_view name, double weight) {
  std::lock_guard lock(g_mutex);
  if (g_poisoned || !g_state) return;
  for (auto& s : g_state->stages) {
    if (s.name == name) {
      // The floor keeps every reweighted stage above zero, so it still has a share in the total.
      s.weight = weight > 0.01 ? weight : 0.01;  // NaN fails the comparison too
      return;
    }
  }
}

void report_status(const AppHandle& app, std::string_view stage, std::uint64_t percent,
                   std::string_view message) {
  // Stays empty when no stage has begun; then only the sub-status event is sent.
  std::optional<std::pair<std::uint64_t, std::string>> main_line;
  {
    std::lock_guard lock(g_mutex);
    if (!g_poisoned && g_state && g_state->current) {
      // The cap keeps a stage from counting for more than its own weight in the overall figure.
      g_state->percent = std::min<std::uint64_t>(percent, 100);
      main_line.emplace(overall_progress(*g_state), g_state->message);
    }
  }
  if (main_line) send(app, kMain, stage, main_line->first, main_line->second);
  send(app, kSub, stage, percent, message);
}

void emit_search_status(const AppHandle& app, std::string_view stage, std::uint64_t percent,
                        std::string_view message) {
  std::uint64_t progress = percent;
  {
    std::lock_guard lock(g_mutex);
    if (!g_poisoned && g_state) {
      g_state->message = std::string(message);
      // With stages installed, the caller's percentage gives way to the weighted one, which is 0
      // until a stage begins.
      progress = overall_progress(*g_state);
    }
  }
  send(app, kMain, stage, progress, message);
}

void clear_progress_stages() {
  std::lock_guard lock(g_mutex);
  if (g_poisoned) return;
  g_state.reset();
}

std::optional<ProgressState> progress_snapshot() {
  std::lock_guard lock(g_mutex);
  // Returns a copy made under the lock, so the caller can read it while the operation goes on.
  return g_state;
}

void poison_progress_for_testing(bool poisoned) {
  std::lock_guard lock(g_mutex);
  g_poisoned = poisoned;
}

}  // namespace orvane::core
