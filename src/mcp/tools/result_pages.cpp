#include "mcp/tools/result_pages.h"

#include <algorithm>
#include <cmath>

#include "mcp/tools/tool_env.h"
#include "mcp/tools/tool_table.h"

namespace orvane::mcp {

using nlohmann::json;

namespace {

constexpr std::uint64_t kFirstStretch = 1000;
constexpr std::uint64_t kDefaultLimit = 20;
constexpr std::uint64_t kMostLimit = 100;
// Above this a number is no longer exact on the page.
constexpr std::uint64_t kExactOnPage = std::uint64_t{1} << 53;

// A count as the page reads it: a whole number of 0 or more, else the
// default. A number the page may read differently from here (a fraction
// that is whole, one beyond its exact range) gives none: the page answers.
std::optional<std::uint64_t> page_count(const json& args, const char* key, std::uint64_t fallback) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return fallback;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v >= kExactOnPage) return std::nullopt;
    return v;
  }
  if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    if (v < 0) return fallback;
    if (static_cast<std::uint64_t>(v) >= kExactOnPage) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  const double v = it->get<double>();
  if (v < 0 || v != std::floor(v)) return fallback;
  return std::nullopt;
}

ToolOutcome ask_page_itself(const Tool& tool, const ToolEnv& env, const json& args) {
  return env.ask(tool.name, args, tool.window_wait);
}

// A stretch as the page answered it, or none when the answer is not one.
std::shared_ptr<ResultsWindow> read_stretch(const json& answer, std::string filter, std::uint64_t start) {
  if (!answer.is_object()) return nullptr;
  auto version = answer.find("version");
  auto total = answer.find("total");
  auto records = answer.find("records");
  if (version == answer.end() || !version->is_string() || total == answer.end() || !total->is_number_unsigned() ||
      records == answer.end() || !records->is_array())
    return nullptr;
  auto w = std::make_shared<ResultsWindow>();
  w->filter = std::move(filter);
  w->version = version->get<std::string>();
  w->start = start;
  w->total = total->get<std::uint64_t>();
  if (start < w->total && records->size() > w->total - start) return nullptr;
  w->rows = std::move(*records);
  return w;
}

std::optional<json> answer_from(const ResultsWindow& w, std::uint64_t offset, std::uint64_t limit) {
  const std::uint64_t lo = std::min(offset, w.total);
  const std::uint64_t hi = std::min(offset + limit, w.total);
  json records = json::array();
  if (lo < hi) {
    if (lo < w.start || hi > w.start + w.rows.size()) return std::nullopt;
    for (std::uint64_t i = lo; i < hi; ++i) records.push_back(w.rows[i - w.start]);
  }
  return json{{"more", offset + limit < w.total}, {"records", std::move(records)}, {"total", w.total}};
}

}  // namespace

std::optional<json> ResultPages::answer(const std::string& filter, const std::string& version, std::uint64_t offset,
                                        std::uint64_t limit) const {
  std::shared_ptr<const ResultsWindow> w;
  {
    std::lock_guard lock(mutex_);
    w = window_;
  }
  if (!w || w->filter != filter || w->version != version) return std::nullopt;
  return answer_from(*w, offset, limit);
}

std::uint64_t ResultPages::stretch_for(const std::string& filter, std::uint64_t offset) const {
  std::lock_guard lock(mutex_);
  if (!window_ || window_->filter != filter || window_->rows.empty() ||
      offset != window_->start + window_->rows.size())
    return kFirstStretch;
  return std::min(kResultsWindowMost, std::max<std::uint64_t>(kFirstStretch, 2 * window_->rows.size()));
}

void ResultPages::keep(std::shared_ptr<const ResultsWindow> window) {
  std::lock_guard lock(mutex_);
  window_ = std::move(window);
}

ToolOutcome get_results_paged(const Tool& tool, const ToolEnv& env, const json& args) {
  if (!env.result_pages || !env.results_version || !args.is_object()) return ask_page_itself(tool, env, args);
  const auto limit = page_count(args, "limit", kDefaultLimit);
  const auto offset = page_count(args, "offset", 0);
  const auto version = env.results_version();
  if (!limit || !offset || !version) return ask_page_itself(tool, env, args);
  const std::uint64_t shown = std::min(*limit, kMostLimit);

  json filter_args = args;
  filter_args.erase("limit");
  filter_args.erase("offset");
  std::string filter = filter_args.dump();
  ResultPages& pages = *env.result_pages;
  if (auto kept = pages.answer(filter, *version, *offset, shown)) return ToolOutcome::ok(std::move(*kept));

  // A new stretch from where the reader is.
  json request = filter_args;
  request["offset"] = *offset;
  request["count"] = std::max(shown, pages.stretch_for(filter, *offset));
  ToolOutcome got = env.ask(kResultsWindowKind, std::move(request), tool.window_wait);
  if (got.failed()) {
    if (*got.error == kWindowTimeout) return got;
    return ask_page_itself(tool, env, args);
  }
  auto stretch = read_stretch(got.value, std::move(filter), *offset);
  if (!stretch) return ask_page_itself(tool, env, args);
  auto answer = answer_from(*stretch, *offset, shown);
  if (!answer) return ask_page_itself(tool, env, args);
  // Kept only while no change was announced since the page read it.
  if (env.results_version() == stretch->version) pages.keep(std::move(stretch));
  return ToolOutcome::ok(std::move(*answer));
}

}  // namespace orvane::mcp
