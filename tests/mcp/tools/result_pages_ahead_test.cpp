// get_results read ahead of the reader and written straight to the wire:
// every page is still the page's own answer, written byte for byte as the
// usual writer writes it, across changes and failures of the page.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "mcp/protocol/protocol.h"
#include "mcp/tools/mcp_fixtures.h"
#include "mcp/tools/result_pages.h"
#include "mcp/tools/results_page_text.h"
#include "mcp/tools/tool_dispatch.h"
#include "mcp/tools/tool_table.h"

using namespace orvane;
using namespace orvane::mcp;
using nlohmann::json;

namespace {

// A main page of `n` rows (recids 1..n, every fourth marked) whose version
// moves on with each change; background work waits in `later` until the
// test runs it.
struct Page {
  std::vector<json> rows;
  int changes = 0;
  std::string announced;
  test::ScriptedWindow window;
  ResultPages pages;
  ToolEnv env;
  std::deque<std::function<void()>> later;
  std::size_t asked_by_reader = 0;  // stretches the reader itself asked for
  std::atomic<bool> reading = false;
  const std::thread::id reader = std::this_thread::get_id();

  explicit Page(int n, const std::string& folder = "a") {
    fill(n, folder);
    env.ask = [this, ask = window.ask()](std::string_view kind, json payload, std::chrono::milliseconds wait) {
      if (reading && std::this_thread::get_id() == reader && kind == kResultsWindowKind) ++asked_by_reader;
      return ask(kind, std::move(payload), wait);
    };
    env.result_pages = &pages;
    env.results_version = [this] { return std::optional<std::string>(announced); };
    env.run_later = [this](std::function<void()> job) { later.push_back(std::move(job)); };
    window.answers[std::string(kResultsWindowKind)] = [this](const json& p) {
      const auto from = p.value("offset", std::uint64_t{0});
      const auto count = std::min<std::uint64_t>(p.value("count", std::uint64_t{0}), kResultsWindowMost);
      json records = json::array();
      for (auto i = from; i < std::min<std::uint64_t>(from + count, rows.size()); ++i) records.push_back(rows[i]);
      return ToolOutcome::ok({{"version", version()}, {"total", rows.size()}, {"records", records}});
    };
  }
  std::string version() const { return "v." + std::to_string(changes); }
  void change() {
    ++changes;
    announced = version();
  }
  void fill(int n, const std::string& folder) {
    rows.clear();
    for (int i = 1; i <= n; ++i)
      rows.push_back({{"recid", i}, {"path", "/" + folder + "/" + std::to_string(i) + ".wav"},
                      {"marked", i % 4 == 0}, {"why", "Also kept"}});
    change();
  }
  // The page's own answer, written out by hand: limit 100 at most.
  json own(std::uint64_t offset, std::uint64_t limit) const {
    json records = json::array();
    for (auto i = offset; i < std::min<std::uint64_t>(offset + limit, rows.size()); ++i) records.push_back(rows[i]);
    return {{"more", offset + limit < rows.size()}, {"records", records}, {"total", rows.size()}};
  }
  json read(std::uint64_t offset, std::uint64_t limit = 100) {
    reading = true;
    auto out = run_tool(env, "get_results", {{"limit", limit}, {"offset", offset}});
    reading = false;
    EXPECT_TRUE(out && !out->failed()) << (out ? out->error.value_or("") : "no tool");
    return out ? out->value : json();
  }
  void run_later_work() {
    while (!later.empty()) {
      auto job = std::move(later.front());
      later.pop_front();
      job();
    }
  }
  std::size_t asked(std::string_view kind) const {
    std::size_t n = 0;
    for (const auto& [k, p] : window.asked) n += k == kind;
    return n;
  }
};

const Tool& get_results_tool() {
  return *find_tool(runnable_tools(), "get_results");
}

}  // namespace

TEST(ResultPagesAhead, AReaderGoingOnHasEveryNextStretchReadAheadOfIt) {
  Page page(20'000);
  for (std::uint64_t offset = 0;; offset += 100) {
    ASSERT_EQ(page.read(offset), page.own(offset, 100)) << offset;
    page.run_later_work();  // the page answers the read-ahead before the next read
    if (offset + 100 >= 20'000) break;
  }
  // The reader waited for the first stretch only; the others (2000, 4000,
  // 8000 and the last 5000 rows) came ahead of it.
  EXPECT_EQ(page.asked_by_reader, 1u);
  EXPECT_EQ(page.asked(kResultsWindowKind), 5u);
  EXPECT_EQ(page.asked("get_results"), 0u);
}

TEST(ResultPagesAhead, NothingIsReadAheadOfAReaderThatJumpsAbout) {
  Page page(20'000);
  for (std::uint64_t offset : {5000u, 300u, 17'000u, 9000u}) {
    ASSERT_EQ(page.read(offset), page.own(offset, 100)) << offset;
    page.later.clear();  // a read-ahead asked for is never answered here
  }
  // A reader is kept two stretches ahead: a read in the stretch before the
  // last asks for the next one; a read in a kept stretch with two after it
  // asks for nothing more.
  Page again(20'000);
  again.read(0);
  again.run_later_work();  // [0, 1000) and [1000, 3000)
  again.read(100);
  ASSERT_EQ(again.later.size(), 1u);
  again.run_later_work();  // and [3000, 7000)
  const auto asked = again.asked(kResultsWindowKind);
  EXPECT_EQ(asked, 3u);
  again.read(200);
  EXPECT_TRUE(again.later.empty());
  EXPECT_EQ(again.asked(kResultsWindowKind), asked);
  // Reading on into the next stretch asks for the one after the last.
  ASSERT_EQ(again.read(1000), again.own(1000, 100));
  EXPECT_EQ(again.later.size(), 1u);
}

TEST(ResultPagesAhead, RowsReadAheadAcrossAChangeAreNeverServed) {
  Page page(5000);
  ASSERT_EQ(page.read(0), page.own(0, 100));
  ASSERT_EQ(page.later.size(), 1u);
  // The page reads the stretch after the first, then its rows change before
  // the answer is taken in.
  auto job = std::move(page.later.front());
  page.later.clear();
  auto inner = page.window.answers[std::string(kResultsWindowKind)];
  page.window.answers[std::string(kResultsWindowKind)] = [&page, inner](const json& p) {
    auto out = inner(p);
    page.fill(5000, "b");
    return out;
  };
  job();
  page.window.answers[std::string(kResultsWindowKind)] = inner;
  for (std::uint64_t offset : {1000u, 1500u, 0u}) {
    const json got = page.read(offset);
    ASSERT_EQ(got, page.own(offset, 100)) << offset;
    EXPECT_EQ(got["records"][0]["path"], "/b/" + std::to_string(offset + 1) + ".wav");
  }
}

TEST(ResultPagesAhead, AReadAheadThatFailsLeavesTheReaderToFetchItself) {
  Page page(5000);
  ASSERT_EQ(page.read(900), page.own(900, 100));
  auto inner = page.window.answers[std::string(kResultsWindowKind)];
  page.window.answers[std::string(kResultsWindowKind)] = [](const json&) {
    return ToolOutcome::fail("Error: the page is busy");
  };
  page.run_later_work();
  page.window.answers[std::string(kResultsWindowKind)] = inner;
  const auto before = page.asked_by_reader;
  ASSERT_EQ(page.read(1900), page.own(1900, 100));
  EXPECT_EQ(page.asked_by_reader, before + 1);
  EXPECT_EQ(page.asked("get_results"), 0u);
}

TEST(ResultPagesAhead, AReaderAtTheEdgeWaitsForTheReadAheadUnderWay) {
  Page page(6000);
  // Background work on a thread of its own that answers after a while.
  std::vector<std::thread> threads;
  page.env.run_later = [&threads](std::function<void()> job) {
    threads.emplace_back([job = std::move(job)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      job();
    });
  };
  ASSERT_EQ(page.read(900), page.own(900, 100));
  // The next read needs the stretch on its way: it waits for it instead of
  // asking again.
  ASSERT_EQ(page.read(1900), page.own(1900, 100));
  for (auto& t : threads) t.join();
  threads.clear();
  EXPECT_EQ(page.asked_by_reader, 1u);
  EXPECT_EQ(page.asked(kResultsWindowKind), 3u);  // the first, the one waited for, the next ahead
}

TEST(ResultPagesAhead, APageOnTheWireIsTheAnswerAsTheUsualWriterWritesIt) {
  Page page(2345);
  // Rows with text that needs escaping at both levels, and a value.
  page.rows[1]["path"] = "/Volumes/Lib \"Q\"/back\\slash/tab\there.wav";
  page.rows[2]["path"] = "/Volumes/Lib/ünï cödé 🎵 \u2028 \x01.wav";
  page.rows[3]["value"] = "found \"it\"";
  page.rows[4]["why"] = "line\nbreak / slash";
  page.change();
  const Tool& tool = get_results_tool();
  const json ids[] = {7, "req-\"1\"", json(nullptr), 123456789012};
  int asked_none = 0;
  for (const auto& [offset, limit] : std::vector<std::pair<int, int>>{
           {0, 100}, {0, 5}, {100, 100}, {2300, 100}, {2345, 100}, {9999, 3}, {1, 0}, {950, 100}}) {
    const json args = {{"limit", limit}, {"offset", offset}};
    for (const auto& id : ids) {
      auto quick = kept_results_page_wire(tool, page.env, id, args);
      const json answer = page.read(offset, limit);
      ASSERT_EQ(answer, page.own(offset, std::min(limit, 100)));
      const std::string usual = wire_text(tool_result(id, ToolOutcome::ok(answer)));
      if (!quick) {
        ++asked_none;
        quick = kept_results_page_wire(tool, page.env, id, args);
      }
      ASSERT_TRUE(quick) << offset;
      EXPECT_EQ(*quick, usual) << offset << " " << id.dump();
    }
    page.run_later_work();
  }
  EXPECT_GT(asked_none, 0);
}

TEST(ResultPagesAhead, OneRowOnTheWireByHand) {
  const json row = {{"marked", false}, {"path", "/a/b \"c\".wav"}, {"recid", 3}, {"why", "x"}};
  const auto written = wire_row(row);
  ASSERT_TRUE(written);
  EXPECT_EQ(page_wire(1, false, 1, {&*written}),
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"more\": false,\n  \"records\": [\n    )"
            R"({\n      \"marked\": false,\n      \"path\": \"/a/b \\\"c\\\".wav\",\n      \"recid\": 3,\n      )"
            R"(\"why\": \"x\"\n    }\n  ],\n  \"total\": 1\n}","type":"text"}],"isError":false}})");
  EXPECT_EQ(page_wire("n", true, 40, {}),
            R"({"id":"n","jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"more\": true,\n  \"records\": [],\n  )"
            R"(\"total\": 40\n}","type":"text"}],"isError":false}})");
}

TEST(ResultPagesAhead, ARowThatCannotBeWrittenOutTakesTheUsualWay) {
  // Not UTF-8: the usual writer gives the tool an empty text; the wire form
  // leaves that to it.
  EXPECT_FALSE(wire_row({{"path", "/a/\xff.wav"}, {"recid", 1}}));
  Page page(300);
  page.window.answers[std::string(kResultsWindowKind)] = [&page](const json&) {
    json records = json::array();
    for (const auto& r : page.rows) records.push_back(r);
    records[5]["path"] = "/a/\xff.wav";
    return ToolOutcome::ok({{"version", page.version()}, {"total", page.rows.size()}, {"records", records}});
  };
  page.read(0);
  EXPECT_FALSE(kept_results_page_wire(get_results_tool(), page.env, 1, {{"limit", 10}, {"offset", 0}}));
  EXPECT_FALSE(kept_results_page_wire(get_results_tool(), page.env, 1, {{"limit", 10}, {"offset", 100}}));
}

TEST(ResultPagesAhead, NothingAtHandMeansNoWireAnswerAndNothingAsked) {
  Page page(300);
  const Tool& tool = get_results_tool();
  EXPECT_FALSE(kept_results_page_wire(tool, page.env, 1, {{"limit", 10}}));
  EXPECT_FALSE(kept_results_page_wire(tool, page.env, 1, json::array({1})));
  EXPECT_FALSE(kept_results_page_wire(tool, page.env, 1, {{"limit", 2.0}}));
  EXPECT_TRUE(page.window.asked.empty());
  page.read(0, 10);
  EXPECT_TRUE(kept_results_page_wire(tool, page.env, 1, {{"limit", 10}, {"offset", 200}}));
  // Another filter, or a change of the page, is not at hand.
  EXPECT_FALSE(kept_results_page_wire(tool, page.env, 1, {{"limit", 10}, {"marked", true}}));
  page.change();
  EXPECT_FALSE(kept_results_page_wire(tool, page.env, 1, {{"limit", 10}, {"offset", 200}}));
}

namespace {

// Rows as a page gives them in columns: each folder (a path up to its last
// "/") and each why text once.
json as_columns(const std::vector<json>& rows) {
  json recid = json::array(), folder = json::array(), name = json::array(), why = json::array();
  json value = json::array(), folders = json::array(), texts = json::array();
  std::string marked;
  bool values = false;
  auto index_of = [](json& list, const json& text) {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i] == text) return i;
    list.push_back(text);
    return list.size() - 1;
  };
  for (const auto& r : rows) {
    const std::string path = r["path"];
    const auto cut = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    recid.push_back(r["recid"]);
    folder.push_back(index_of(folders, path.substr(0, cut)));
    name.push_back(path.substr(cut));
    why.push_back(index_of(texts, r["why"]));
    marked += r["marked"].get<bool>() ? '1' : '0';
    value.push_back(r.value("value", json()));
    values = values || r.contains("value");
  }
  json columns = {{"recid", recid}, {"folder", folder}, {"name", name}, {"marked", marked}, {"why", why}};
  if (values) columns["value"] = value;
  return {{"columns", columns}, {"folders", folders}, {"texts", texts}};
}

}  // namespace

TEST(ResultPagesAhead, RowsGivenAsColumnsServeTheSamePages) {
  Page page(3000);
  page.rows[7]["path"] = "no folder.wav";
  page.rows[8]["path"] = "/trailing/";
  page.rows[9]["value"] = "found";
  page.rows[10]["value"] = 42;
  page.rows[11]["why"] = "First in group";
  // Text escaped twice on the wire, and values of other shapes.
  std::string every_control;
  for (char c = 1; c < 0x20; ++c) every_control.push_back(c);
  page.rows[12]["path"] = "/Lib \"q\" \\ é 🎵\x7f/" + every_control + ".wav";
  page.rows[13]["why"] = "why \"" + every_control + "\" \\";
  page.rows[14]["value"] = json::object({{"nested", json::array({1, "two"})}});
  page.rows[15]["value"] = true;
  page.rows[16]["value"] = -2.5;
  page.rows[17]["value"] = "a \"quoted\"\n value";
  page.rows[18]["recid"] = "id as text";
  page.change();
  json forms = json::array();
  page.window.answers[std::string(kResultsWindowKind)] = [&page, &forms](const json& p) {
    forms.push_back(p.value("form", json()));
    const auto from = p.value("offset", std::uint64_t{0});
    const auto count = std::min<std::uint64_t>(p.value("count", std::uint64_t{0}), kResultsWindowMost);
    std::vector<json> rows;
    for (auto i = from; i < std::min<std::uint64_t>(from + count, page.rows.size()); ++i) rows.push_back(page.rows[i]);
    json out = as_columns(rows);
    out["version"] = page.version();
    out["total"] = page.rows.size();
    return ToolOutcome::ok(out);
  };
  const Tool& tool = get_results_tool();
  for (std::uint64_t offset = 0; offset < 3000; offset += 100) {
    const json answer = page.read(offset);
    ASSERT_EQ(answer, page.own(offset, 100)) << offset;
    // On the wire, byte for byte as the usual writer writes the answer.
    const json args = {{"limit", 100}, {"offset", offset}};
    auto quick = kept_results_page_wire(tool, page.env, 9, args);
    ASSERT_TRUE(quick) << offset;
    EXPECT_EQ(*quick, wire_text(tool_result(9, ToolOutcome::ok(answer)))) << offset;
    page.run_later_work();
  }
  EXPECT_EQ(page.asked("get_results"), 0u);
  for (const auto& form : forms) EXPECT_EQ(form, "columns");
}

TEST(ResultPagesAhead, ColumnsThatDoNotFitTogetherLeaveTheAnswerToThePage) {
  // The page's own get_results answers whatever the stretch was.
  const json rows = as_columns({{{"recid", 1}, {"path", "/a/1.wav"}, {"marked", false}, {"why", "w"}},
                                {{"recid", 2}, {"path", "/b/2.wav"}, {"marked", true}, {"why", "w"}}});
  auto broken = [&rows](const char* pointer, json to) {
    json out = rows;
    out[json::json_pointer(pointer)] = std::move(to);
    return out;
  };
  const json cases[] = {
      broken("/columns/folder/1", 2),        // no such folder
      broken("/columns/why/0", -1),          // not an index
      broken("/columns/marked", "1"),        // one mark for two rows
      broken("/columns/marked", "1x"),       // neither marked nor kept
      broken("/columns/name/0", 5),          // a name that is not text
      broken("/folders/0", json(nullptr)),  // a folder that is not text
      broken("/columns/value", "v"),         // values that are not a list
      broken("/texts", json::object()),
  };
  for (const auto& answer : cases) {
    Page page(2);
    page.window.answers["get_results"] = [&page](const json&) { return ToolOutcome::ok(page.own(0, 100)); };
    page.window.answers[std::string(kResultsWindowKind)] = [&page, answer](const json&) {
      json out = answer;
      out["version"] = page.version();
      out["total"] = 2;
      return ToolOutcome::ok(out);
    };
    EXPECT_EQ(page.read(0), page.own(0, 100)) << answer.dump();
    EXPECT_EQ(page.asked("get_results"), 1u) << answer.dump();
  }
}
