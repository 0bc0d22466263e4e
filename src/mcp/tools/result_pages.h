// The pages of get_results, served from stretches of rows fetched from the
// main page in one request: an assistant reading a large result page by page
// then crosses to the page once per stretch, not once per page. A stretch is
// used only while the page's results are at the version it was read at (the
// page announces every change), and only for the filter it was read with, so
// every answer is the one the page itself would give. A reader going on
// through the rows has the next stretch read while it pages through the two
// before it, and pages are written to the wire from rows written out once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/protocol/tool_outcome.h"

namespace orvane::mcp {

struct Tool;
struct ToolEnv;

// The request kind that fetches a stretch of rows, and the most rows the
// page gives in one.
inline constexpr std::string_view kResultsWindowKind = "get_results_window";
inline constexpr std::uint64_t kResultsWindowMost = 8000;
// The form a stretch is asked in: its rows as columns ("columns": "recid",
// "folder", "name", "marked" (a "0" or "1" a row), "why" and, when any row has
// one, "value" (null for none); "folders" and "texts" that "folder" and "why"
// index). A row's path is its folder followed by its name. A page that gives
// the rows as objects ("records") is read as well.
inline constexpr std::string_view kResultsWindowForm = "columns";

// Rows from `start` of the rows that pass one row filter, as the page gave
// them at one version of its results.
struct ResultsWindow {
  std::string filter;         // the arguments without limit and offset, as text
  nlohmann::json filter_args;  // the same arguments
  std::string version;        // the page's results version they were read at
  std::uint64_t start = 0;
  std::uint64_t total = 0;  // rows passing the filter, all told
  std::uint64_t count = 0;  // rows held
  // The rows as the page gave them: as objects, or as columns (the answer's
  // "columns", "folders" and "texts", checked to fit together).
  nlohmann::json records = nlohmann::json::array();
  nlohmann::json columns;
  // Each row as written on the wire (wire_row), when all could be written.
  std::vector<std::string> wire_rows;

  std::uint64_t end() const { return start + count; }
  // Row `i` of those held, as an object.
  nlohmann::json row(std::uint64_t i) const;
};

// What one get_results call asks for, read as the page reads it.
struct PageAsk {
  nlohmann::json filter_args;  // the arguments without limit and offset
  std::string filter;          // the same as text
  std::uint64_t offset = 0;
  std::uint64_t shown = 0;  // rows at most on the page
  std::string version;      // the page's results version now
};

// The kept stretches, consecutive, of one filter at one version; shared by
// every assistant connection.
class ResultPages {
 public:
  // The get_results answer for rows [offset, offset + limit) when the kept
  // stretches hold them for this filter at this version; none otherwise.
  std::optional<nlohmann::json> answer(const std::string& filter, const std::string& version, std::uint64_t offset,
                                       std::uint64_t limit) const;
  // The same answer as the wire line of request `id`'s tool result, when
  // every row of it is written out.
  std::optional<std::string> wire_answer(const nlohmann::json& id, const std::string& filter,
                                         const std::string& version, std::uint64_t offset, std::uint64_t limit) const;
  // How many rows to fetch for a read from `offset`: a reader going on where
  // the last stretch ended gets twice as many as then, up to the most.
  std::uint64_t stretch_for(const std::string& filter, std::uint64_t offset) const;
  // Keeps `window` alone.
  void keep(std::shared_ptr<const ResultsWindow> window);

  // After a page from `ask.offset` was answered from the kept stretches: lets
  // go of those the reader has passed and, when it is reading in the last
  // one or the one before it and rows follow the last, fetches the next
  // stretch in the background
  // (through env.run_later; none: nothing is read ahead). One read-ahead at
  // a time; what it brings is kept only when it follows on at the same
  // version, and the version is still the page's.
  void read_ahead(const Tool& tool, const ToolEnv& env, const PageAsk& ask);
  // Waits, until `deadline` at the latest, for a read-ahead under way whose
  // rows will hold `offset` for this filter; false when there is none.
  bool wait_for_read_ahead(const std::string& filter, std::uint64_t offset,
                           std::chrono::steady_clock::time_point deadline);

 private:
  struct Fetching {
    std::string filter;
    std::uint64_t start = 0;
    std::uint64_t count = 0;
  };
  void read_ahead_arrived(const std::string& filter, std::uint64_t start, std::shared_ptr<const ResultsWindow> w,
                          const std::optional<std::string>& version_now);

  mutable std::mutex mutex_;
  std::condition_variable fetched_;
  std::vector<std::shared_ptr<const ResultsWindow>> windows_;
  std::optional<Fetching> fetching_;
  // Stretches the reader has passed, for the next read-ahead to let go.
  std::vector<std::shared_ptr<const ResultsWindow>> passed_;
  std::uint64_t fetches_done_ = 0;
};

// The body of get_results: from the kept stretches when they serve, else from
// a new stretch the page gives, else (an argument shape the page reads in its
// own way, a page that keeps no versions) the page's own get_results.
ToolOutcome get_results_paged(const Tool& tool, const ToolEnv& env, const nlohmann::json& args);

// The wire line of get_results' answer to request `id` when the kept
// stretches hold it (nothing asked, no waiting), exactly as the body's
// answer would be written; none when the call must take the usual way.
std::optional<std::string> kept_results_page_wire(const Tool& tool, const ToolEnv& env, const nlohmann::json& id,
                                                  const nlohmann::json& args);

}  // namespace orvane::mcp
