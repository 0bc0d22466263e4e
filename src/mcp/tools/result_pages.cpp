#include "mcp/tools/result_pages.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "mcp/tools/results_page_text.h"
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

// The call's page as the kept stretches can serve it; none when the
// arguments are for the page to read, or the page keeps no versions.
std::optional<PageAsk> read_page_ask(const ToolEnv& env, const json& args) {
  if (!env.result_pages || !env.results_version || !args.is_object()) return std::nullopt;
  const auto limit = page_count(args, "limit", kDefaultLimit);
  const auto offset = page_count(args, "offset", 0);
  if (!limit || !offset) return std::nullopt;
  auto version = env.results_version();
  if (!version) return std::nullopt;
  PageAsk ask;
  ask.filter_args = args;
  ask.filter_args.erase("limit");
  ask.filter_args.erase("offset");
  ask.filter = ask.filter_args.dump();
  ask.offset = *offset;
  ask.shown = std::min(*limit, kMostLimit);
  ask.version = std::move(*version);
  return ask;
}

ToolOutcome ask_page_itself(const Tool& tool, const ToolEnv& env, const json& args) {
  return env.ask(tool.name, args, tool.window_wait);
}

// Whether a page's answer holds rows as columns (see kResultsWindowForm)
// that fit together; `n` is then their number.
bool columns_fit(const json& answer, std::size_t& n) {
  auto columns = answer.find("columns");
  auto folders = answer.find("folders");
  auto texts = answer.find("texts");
  if (columns == answer.end() || !columns->is_object() || folders == answer.end() || !folders->is_array() ||
      texts == answer.end() || !texts->is_array())
    return false;
  for (auto [key, want] : {std::pair{"recid", json::value_t::array}, std::pair{"folder", json::value_t::array},
                           std::pair{"name", json::value_t::array}, std::pair{"why", json::value_t::array},
                           std::pair{"marked", json::value_t::string}}) {
    auto it = columns->find(key);
    if (it == columns->end() || it->type() != want) return false;
  }
  const json& c = *columns;
  auto value = c.find("value");
  if (value != c.end() && !value->is_array()) return false;
  n = c["recid"].size();
  const auto& marks = c["marked"].get_ref<const std::string&>();
  if (c["folder"].size() != n || c["name"].size() != n || c["why"].size() != n || marks.size() != n ||
      (value != c.end() && value->size() != n))
    return false;
  for (const auto& text : *folders)
    if (!text.is_string()) return false;
  for (const auto& text : *texts)
    if (!text.is_string()) return false;
  auto index_in = [](const json& v, std::size_t size) {
    return v.is_number_unsigned() && v.get<std::uint64_t>() < size;
  };
  for (std::size_t i = 0; i < n; ++i)
    if (!index_in(c["folder"][i], folders->size()) || !index_in(c["why"][i], texts->size()) ||
        !c["name"][i].is_string() || (marks[i] != '0' && marks[i] != '1'))
      return false;
  return true;
}

// A number, true, false, null or a string as it stands in the pretty text,
// escaped for the wire; none for anything else.
std::optional<std::string> wire_scalar(const json& v) {
  if (v.is_string()) {
    auto body = wire_text_body(v.get_ref<const std::string&>());
    if (!body) return std::nullopt;
    return "\\\"" + *body + "\\\"";
  }
  if (v.is_number() || v.is_boolean() || v.is_null()) return v.dump();
  return std::nullopt;
}

// The wire pieces of rows given as columns, written from their parts (each
// folder and text once); empty when one cannot be written.
std::vector<std::string> wire_rows_of_columns(const ResultsWindow& w) {
  const json& c = w.columns["columns"];
  std::vector<std::string> folders, texts;
  for (const auto& f : w.columns["folders"]) {
    auto body = wire_text_body(f.get_ref<const std::string&>());
    if (!body) return {};
    folders.push_back(std::move(*body));
  }
  for (const auto& t : w.columns["texts"]) {
    auto body = wire_text_body(t.get_ref<const std::string&>());
    if (!body) return {};
    texts.push_back(std::move(*body));
  }
  const json& recid = c["recid"];
  const json& folder = c["folder"];
  const json& name = c["name"];
  const json& why = c["why"];
  const auto& marks = c["marked"].get_ref<const std::string&>();
  const json* value = c.contains("value") ? &c["value"] : nullptr;
  std::vector<std::string> out;
  out.reserve(w.count);
  for (std::size_t i = 0; i < w.count; ++i) {
    auto id = wire_scalar(recid[i]);
    auto body = wire_text_body(name[i].get_ref<const std::string&>());
    std::optional<std::string> v;
    const bool has_value = value && !(*value)[i].is_null();
    if (has_value) v = wire_scalar((*value)[i]);
    if (!id || !body || (has_value && !v)) {
      // A value of its own shape: the generic writer writes the row.
      auto written = wire_row(w.row(i));
      if (!written) return {};
      out.push_back(std::move(*written));
      continue;
    }
    out.push_back(wire_row_of(marks[i] == '1', folders[folder[i].get<std::size_t>()], *body, *id,
                              has_value ? &*v : nullptr, texts[why[i].get<std::size_t>()]));
  }
  return out;
}

// A stretch as the page answered it (rows as objects, or as columns), with
// its rows written for the wire, or none when the answer is not one.
std::shared_ptr<ResultsWindow> read_stretch(json& answer, const PageAsk& ask, std::uint64_t start) {
  if (!answer.is_object()) return nullptr;
  auto version = answer.find("version");
  auto total = answer.find("total");
  if (version == answer.end() || !version->is_string() || total == answer.end() || !total->is_number_unsigned())
    return nullptr;
  auto w = std::make_shared<ResultsWindow>();
  w->filter = ask.filter;
  w->filter_args = ask.filter_args;
  w->version = version->get<std::string>();
  w->start = start;
  w->total = total->get<std::uint64_t>();
  std::size_t n = 0;
  if (auto records = answer.find("records"); records != answer.end()) {
    if (!records->is_array()) return nullptr;
    n = records->size();
    w->records = std::move(*records);
  } else if (columns_fit(answer, n)) {
    w->columns = std::move(answer);
  } else {
    return nullptr;
  }
  if (start < w->total && n > w->total - start) return nullptr;
  w->count = n;
  if (w->columns.is_object()) {
    w->wire_rows = wire_rows_of_columns(*w);
    return w;
  }
  w->wire_rows.reserve(n);
  for (const auto& row : w->records) {
    auto written = wire_row(row);
    if (!written) {
      w->wire_rows.clear();
      break;
    }
    w->wire_rows.push_back(std::move(*written));
  }
  return w;
}

using Windows = std::vector<std::shared_ptr<const ResultsWindow>>;

// The kept stretches, when they are of this filter at this version.
const Windows* usable(const Windows& windows, const std::string& filter, const std::string& version) {
  if (windows.empty() || windows.front()->filter != filter || windows.front()->version != version) return nullptr;
  return &windows;
}

// Calls `take(window, index)` for every row of [lo, hi) in order; false
// when the stretches do not hold them all.
template <typename Take>
bool each_row(const Windows& windows, std::uint64_t lo, std::uint64_t hi, Take take) {
  std::uint64_t at = lo;
  for (const auto& w : windows) {
    if (at >= hi) break;
    if (at < w->start) return false;
    if (at >= w->end()) continue;
    const std::uint64_t until = std::min(hi, w->end());
    for (; at < until; ++at)
      if (!take(*w, at - w->start)) return false;
  }
  return at >= hi;
}

std::optional<json> answer_from(const Windows& windows, std::uint64_t offset, std::uint64_t limit) {
  const std::uint64_t total = windows.front()->total;
  const std::uint64_t lo = std::min(offset, total);
  const std::uint64_t hi = std::min(offset + limit, total);
  json records = json::array();
  if (lo < hi && !each_row(windows, lo, hi, [&](const ResultsWindow& w, std::uint64_t i) {
        records.push_back(w.row(i));
        return true;
      }))
    return std::nullopt;
  return json{{"more", offset + limit < total}, {"records", std::move(records)}, {"total", total}};
}

std::optional<std::string> wire_from(const Windows& windows, const json& id, std::uint64_t offset,
                                     std::uint64_t limit) {
  const std::uint64_t total = windows.front()->total;
  const std::uint64_t lo = std::min(offset, total);
  const std::uint64_t hi = std::min(offset + limit, total);
  std::vector<const std::string*> rows;
  if (lo < hi) {
    rows.reserve(hi - lo);
    if (!each_row(windows, lo, hi, [&](const ResultsWindow& w, std::uint64_t i) {
          if (w.wire_rows.size() != w.count) return false;
          rows.push_back(&w.wire_rows[i]);
          return true;
        }))
      return std::nullopt;
  }
  return page_wire(id, offset + limit < total, total, rows);
}

std::uint64_t next_stretch(std::uint64_t last) {
  return std::min(kResultsWindowMost, std::max<std::uint64_t>(kFirstStretch, 2 * last));
}

}  // namespace

json ResultsWindow::row(std::uint64_t i) const {
  if (!columns.is_object()) return records[i];
  const json& c = columns["columns"];
  json out = json::object();
  out["marked"] = c["marked"].get_ref<const std::string&>()[i] == '1';
  out["path"] = columns["folders"][c["folder"][i].get<std::size_t>()].get_ref<const std::string&>() +
                c["name"][i].get_ref<const std::string&>();
  out["recid"] = c["recid"][i];
  out["why"] = columns["texts"][c["why"][i].get<std::size_t>()];
  if (auto value = c.find("value"); value != c.end() && !(*value)[i].is_null()) out["value"] = (*value)[i];
  return out;
}

std::optional<json> ResultPages::answer(const std::string& filter, const std::string& version, std::uint64_t offset,
                                        std::uint64_t limit) const {
  Windows windows;
  {
    std::lock_guard lock(mutex_);
    windows = windows_;
  }
  if (!usable(windows, filter, version)) return std::nullopt;
  return answer_from(windows, offset, limit);
}

std::optional<std::string> ResultPages::wire_answer(const json& id, const std::string& filter,
                                                    const std::string& version, std::uint64_t offset,
                                                    std::uint64_t limit) const {
  Windows windows;
  {
    std::lock_guard lock(mutex_);
    windows = windows_;
  }
  if (!usable(windows, filter, version)) return std::nullopt;
  return wire_from(windows, id, offset, limit);
}

std::uint64_t ResultPages::stretch_for(const std::string& filter, std::uint64_t offset) const {
  std::lock_guard lock(mutex_);
  if (windows_.empty()) return kFirstStretch;
  const auto& last = windows_.back();
  if (last->filter != filter || last->count == 0 || offset != last->end()) return kFirstStretch;
  return next_stretch(last->count);
}

void ResultPages::keep(std::shared_ptr<const ResultsWindow> window) {
  std::lock_guard lock(mutex_);
  windows_.assign(1, std::move(window));
}

void ResultPages::read_ahead(const Tool& tool, const ToolEnv& env, const PageAsk& ask) {
  json request;
  std::uint64_t start = 0;
  // Stretches the reader has gone past are let go by the next read-ahead,
  // in the background: freeing thousands of rows would hold up this page.
  // Without background work they go here, once the lock is given back.
  std::vector<std::shared_ptr<const ResultsWindow>> passed;
  {
    std::lock_guard lock(mutex_);
    if (!usable(windows_, ask.filter, ask.version)) return;
    while (windows_.size() > 1 && windows_.front()->end() <= ask.offset) {
      passed_.push_back(std::move(windows_.front()));
      windows_.erase(windows_.begin());
    }
    if (!env.run_later) {
      passed.swap(passed_);
      return;
    }
    if (fetching_) return;
    // The reader is kept two stretches ahead: the next is asked for as soon
    // as it reads in the last stretch or the one before it, so the page
    // gives a stretch while the reader still has one more to go through.
    const auto& last = windows_.back();
    const std::uint64_t next = ask.offset + ask.shown;
    const std::uint64_t from = windows_.size() > 1 ? windows_[windows_.size() - 2]->start : last->start;
    if (last->end() >= last->total || last->count == 0 || next < from || next > last->end()) return;
    start = last->end();
    fetching_ = Fetching{ask.filter, start, next_stretch(last->count)};
    request = ask.filter_args;
    request["offset"] = start;
    request["count"] = fetching_->count;
    request["form"] = std::string(kResultsWindowForm);
    passed.swap(passed_);
  }
  // The work keeps only what it uses of the call's surroundings.
  ToolEnv ahead;
  ahead.ask = env.ask;
  ahead.results_version = env.results_version;
  auto job = [this, env = std::move(ahead), wait = tool.window_wait, ask, start, request = std::move(request),
              passed = std::move(passed)]() mutable {
    passed.clear();
    std::shared_ptr<const ResultsWindow> w;
    try {
      ToolOutcome got = env.ask(kResultsWindowKind, std::move(request), wait);
      if (!got.failed()) w = read_stretch(got.value, ask, start);
    } catch (...) {
      w = nullptr;  // a read-ahead that fails leaves the reader to fetch for itself
    }
    const auto version_now = w ? env.results_version() : std::nullopt;
    read_ahead_arrived(ask.filter, start, std::move(w), version_now);
  };
  try {
    env.run_later(std::move(job));
  } catch (...) {
    std::lock_guard lock(mutex_);
    fetching_.reset();
    ++fetches_done_;
    fetched_.notify_all();
  }
}

void ResultPages::read_ahead_arrived(const std::string& filter, std::uint64_t start,
                                     std::shared_ptr<const ResultsWindow> w,
                                     const std::optional<std::string>& version_now) {
  std::lock_guard lock(mutex_);
  fetching_.reset();
  ++fetches_done_;
  // Kept only while no change was announced since the page read it, and
  // only to follow on from what is kept at that same version.
  if (w && version_now == w->version && usable(windows_, filter, w->version) && windows_.back()->end() == start &&
      w->total == windows_.back()->total)
    windows_.push_back(std::move(w));
  fetched_.notify_all();
}

bool ResultPages::wait_for_read_ahead(const std::string& filter, std::uint64_t offset,
                                      std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!fetching_ || fetching_->filter != filter || offset < fetching_->start ||
      offset >= fetching_->start + fetching_->count)
    return false;
  const std::uint64_t done = fetches_done_;
  fetched_.wait_until(lock, deadline, [&] { return fetches_done_ != done; });
  return true;
}

ToolOutcome get_results_paged(const Tool& tool, const ToolEnv& env, const json& args) {
  auto ask = read_page_ask(env, args);
  if (!ask) return ask_page_itself(tool, env, args);
  ResultPages& pages = *env.result_pages;
  if (auto kept = pages.answer(ask->filter, ask->version, ask->offset, ask->shown)) {
    pages.read_ahead(tool, env, *ask);
    return ToolOutcome::ok(std::move(*kept));
  }

  // The rows may be on their way already.
  const auto deadline = std::chrono::steady_clock::now() + tool.window_wait;
  if (pages.wait_for_read_ahead(ask->filter, ask->offset, deadline)) {
    auto version = env.results_version();
    if (!version) return ask_page_itself(tool, env, args);
    ask->version = std::move(*version);
    if (auto kept = pages.answer(ask->filter, ask->version, ask->offset, ask->shown)) {
      pages.read_ahead(tool, env, *ask);
      return ToolOutcome::ok(std::move(*kept));
    }
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return ToolOutcome::fail(std::string(kWindowTimeout));

  // A new stretch from where the reader is.
  json request = ask->filter_args;
  request["offset"] = ask->offset;
  request["count"] = std::max(ask->shown, pages.stretch_for(ask->filter, ask->offset));
  request["form"] = std::string(kResultsWindowForm);
  ToolOutcome got = env.ask(kResultsWindowKind, std::move(request), std::min(left, tool.window_wait));
  if (got.failed()) {
    if (*got.error == kWindowTimeout) return got;
    return ask_page_itself(tool, env, args);
  }
  auto stretch = read_stretch(got.value, *ask, ask->offset);
  if (!stretch) return ask_page_itself(tool, env, args);
  auto answer = answer_from(Windows{stretch}, ask->offset, ask->shown);
  if (!answer) return ask_page_itself(tool, env, args);
  // Kept only while no change was announced since the page read it.
  if (env.results_version() == stretch->version) {
    ask->version = stretch->version;
    pages.keep(std::move(stretch));
    pages.read_ahead(tool, env, *ask);
  }
  return ToolOutcome::ok(std::move(*answer));
}

std::optional<std::string> kept_results_page_wire(const Tool& tool, const ToolEnv& env, const json& id,
                                                  const json& args) {
  auto ask = read_page_ask(env, args);
  if (!ask) return std::nullopt;
  auto wire = env.result_pages->wire_answer(id, ask->filter, ask->version, ask->offset, ask->shown);
  if (wire) env.result_pages->read_ahead(tool, env, *ask);
  return wire;
}

}  // namespace orvane::mcp
