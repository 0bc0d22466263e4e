// The pages of get_results, served from a stretch of rows fetched from the
// main page in one request: an assistant reading a large result page by page
// then crosses to the page once per stretch, not once per page. A stretch is
// used only while the page's results are at the version it was read at (the
// page announces every change), and only for the filter it was read with, so
// every answer is the one the page itself would give.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "mcp/protocol/tool_outcome.h"

namespace orvane::mcp {

struct Tool;
struct ToolEnv;

// The request kind that fetches a stretch of rows, and the most rows the
// page gives in one.
inline constexpr std::string_view kResultsWindowKind = "get_results_window";
inline constexpr std::uint64_t kResultsWindowMost = 4000;

// Rows from `start` of the rows that pass one row filter, as the page gave
// them at one version of its results.
struct ResultsWindow {
  std::string filter;   // the arguments without limit and offset, as text
  std::string version;  // the page's results version they were read at
  std::uint64_t start = 0;
  std::uint64_t total = 0;  // rows passing the filter, all told
  nlohmann::json rows = nlohmann::json::array();
};

// The last stretch read, shared by every assistant connection.
class ResultPages {
 public:
  // The get_results answer for rows [offset, offset + limit) when the kept
  // stretch holds them for this filter at this version; none otherwise.
  std::optional<nlohmann::json> answer(const std::string& filter, const std::string& version, std::uint64_t offset,
                                       std::uint64_t limit) const;
  // How many rows to fetch for a read from `offset`: a reader going on where
  // the last stretch ended gets twice as many as then, up to the most.
  std::uint64_t stretch_for(const std::string& filter, std::uint64_t offset) const;
  void keep(std::shared_ptr<const ResultsWindow> window);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const ResultsWindow> window_;
};

// The body of get_results: from the kept stretch when it serves, else from a
// new stretch the page gives, else (an argument shape the page reads in its
// own way, a page that keeps no versions) the page's own get_results.
ToolOutcome get_results_paged(const Tool& tool, const ToolEnv& env, const nlohmann::json& args);

}  // namespace orvane::mcp
