// get_results served from stretches of rows fetched from the page: every
// answer equals the one the page gives itself, across changes of its results.
#include <gtest/gtest.h>

#include "mcp/tools/mcp_fixtures.h"
#include "mcp/tools/result_pages.h"
#include "mcp/tools/tool_dispatch.h"

using namespace orvane;
using namespace orvane::mcp;
using nlohmann::json;

namespace {

// A main page with `rows` rows (recids 1..rows, every third marked) at a
// version that moves on with each change, answering both kinds of request.
struct FakePage {
  std::vector<json> rows;
  int changes = 0;
  std::string announced;  // what the back end last heard
  test::ScriptedWindow window;
  ResultPages pages;
  ToolEnv env;

  explicit FakePage(int n) {
    fill(n, "a");
    env.ask = window.ask();
    env.result_pages = &pages;
    env.results_version = [this] { return std::optional<std::string>(announced); };
    window.answers["get_results"] = [this](const json& p) { return ToolOutcome::ok(own_answer(p)); };
    window.answers[std::string(kResultsWindowKind)] = [this](const json& p) {
      const auto from = p.value("offset", std::uint64_t{0});
      const auto count = std::min<std::uint64_t>(p.value("count", std::uint64_t{0}), kResultsWindowMost);
      const auto all = matching(p);
      json records = json::array();
      for (auto i = from; i < std::min<std::uint64_t>(from + count, all.size()); ++i) records.push_back(*all[i]);
      return ToolOutcome::ok({{"version", version()}, {"total", all.size()}, {"records", records}});
    };
  }
  std::string version() const { return "load." + std::to_string(changes); }
  void change() {
    ++changes;
    announced = version();
  }
  void fill(int n, const std::string& folder) {
    rows.clear();
    for (int i = 1; i <= n; ++i)
      rows.push_back({{"recid", i}, {"path", "/" + folder + "/" + std::to_string(i) + ".wav"}, {"marked", i % 3 == 0},
                      {"why", "Also kept"}});
    change();
  }
  std::vector<const json*> matching(const json& p) const {
    std::vector<const json*> out;
    for (const auto& r : rows)
      if (!p.contains("marked") || r["marked"] == p["marked"]) out.push_back(&r);
    return out;
  }
  // The page's own get_results: limit 20 by default, at most 100.
  json own_answer(const json& p) const {
    const auto all = matching(p);
    // A whole number of 0 or more, else the default.
    auto count = [&](const char* key, std::int64_t fallback) {
      if (!p.contains(key) || !p[key].is_number_integer() || p[key].get<std::int64_t>() < 0) return fallback;
      return p[key].get<std::int64_t>();
    };
    const std::uint64_t limit = std::min<std::int64_t>(count("limit", 20), 100);
    const std::uint64_t offset = count("offset", 0);
    json records = json::array();
    for (auto i = offset; i < std::min<std::uint64_t>(offset + limit, all.size()); ++i) records.push_back(*all[i]);
    return {{"total", all.size()}, {"records", records}, {"more", offset + limit < all.size()}};
  }
  json read(const json& args) {
    auto out = run_tool(env, "get_results", args);
    EXPECT_TRUE(out.has_value());
    EXPECT_FALSE(out->failed()) << out->error.value_or("");
    return out->value;
  }
  std::size_t asked(std::string_view kind) const {
    std::size_t n = 0;
    for (const auto& [k, p] : window.asked) n += k == kind;
    return n;
  }
};

}  // namespace

TEST(ResultPages, ReadingEveryPageCrossesToThePageOncePerStretch) {
  FakePage page(10'000);
  std::uint64_t read = 0;
  for (std::uint64_t offset = 0;; offset += 100) {
    json args = {{"limit", 100}, {"offset", offset}};
    json got = page.read(args);
    ASSERT_EQ(got, page.own_answer(args)) << offset;
    read += got["records"].size();
    if (!got["more"]) break;
  }
  EXPECT_EQ(read, 10'000u);
  EXPECT_EQ(page.asked("get_results"), 0u);
  // Stretches of 1000, 2000, 4000, then the rest.
  EXPECT_EQ(page.asked(kResultsWindowKind), 4u);
}

TEST(ResultPages, EveryChangeOfTheResultsIsReadAfresh) {
  FakePage page(3000);
  const json first = {{"limit", 100}, {"offset", 200}};
  ASSERT_EQ(page.read(first), page.own_answer(first));
  // The rows change (a new search, a sort, a removal): the same page reads the new rows.
  page.fill(2500, "b");
  EXPECT_EQ(page.read(first), page.own_answer(first));
  EXPECT_EQ(page.read(first)["records"][0]["path"], "/b/201.wav");
  // A mark changes in place.
  page.rows[250]["marked"] = true;
  page.change();
  EXPECT_EQ(page.read(first), page.own_answer(first));
  EXPECT_EQ(page.read(first)["records"][50]["marked"], true);
  EXPECT_EQ(page.asked(kResultsWindowKind), 3u);
}

TEST(ResultPages, AStretchReadAcrossAChangeServesItsOwnReadOnly) {
  FakePage page(3000);
  // The page changes after it read the stretch and before its answer arrived.
  page.window.answers[std::string(kResultsWindowKind)] = [&page, inner = page.window.answers[std::string(
                                                                     kResultsWindowKind)]](const json& p) {
    auto out = inner(p);
    page.change();
    return out;
  };
  const json args = {{"limit", 10}};
  EXPECT_EQ(page.read(args), page.own_answer(args));
  EXPECT_EQ(page.read(args), page.own_answer(args));
  EXPECT_EQ(page.asked(kResultsWindowKind), 2u);
}

TEST(ResultPages, EdgesOfPagingAreThePagesOwn) {
  FakePage page(1234);
  const json cases[] = {
      {{"limit", 100}, {"offset", 1200}},  // the last, partial page
      {{"limit", 100}, {"offset", 1134}},  // ends exactly at the last row
      {{"limit", 100}, {"offset", 1234}},  // just past the end
      {{"limit", 100}, {"offset", 99999}},
      {{"limit", 0}, {"offset", 5}},
      {{"limit", 500}, {"offset", 10}},  // at most 100
      {{"offset", 1230}},                // default limit 20
      json::object(),
      {{"limit", 7}, {"marked", true}, {"offset", 400}},  // another filter
      {{"limit", -3}, {"offset", "12"}},                  // not counts: the defaults
  };
  for (const auto& args : cases) {
    json own = page.own_answer(args);
    EXPECT_EQ(page.read(args), own) << args.dump();
  }
  EXPECT_EQ(page.asked("get_results"), 0u);
}

TEST(ResultPages, WhatOnlyThePageReadsGoesToThePage) {
  FakePage page(300);
  // A fraction the page reads as a whole number, and arguments that aren't an object.
  page.read({{"limit", 5.0}});
  page.read(json::array({1, 2}));
  EXPECT_EQ(page.asked("get_results"), 2u);
  EXPECT_EQ(page.asked(kResultsWindowKind), 0u);
  // No version announced yet: every read is the page's.
  FakePage fresh(10);
  fresh.announced.clear();
  fresh.env.results_version = [] { return std::optional<std::string>(); };
  fresh.read({{"limit", 5}});
  EXPECT_EQ(fresh.asked("get_results"), 1u);
  EXPECT_EQ(fresh.asked(kResultsWindowKind), 0u);
}

TEST(ResultPages, APageWithoutStretchesAnswersItselfAndATimeoutIsTheError) {
  FakePage page(300);
  page.window.answers[std::string(kResultsWindowKind)] = [](const json&) {
    return ToolOutcome::fail("Error: Unknown request: get_results_window");
  };
  const json args = {{"limit", 5}, {"offset", 3}};
  EXPECT_EQ(page.read(args), page.own_answer(args));
  EXPECT_EQ(page.asked("get_results"), 1u);
  page.window.answers.erase(std::string(kResultsWindowKind));
  auto out = run_tool(page.env, "get_results", args);
  ASSERT_TRUE(out && out->failed());
  EXPECT_EQ(*out->error, kWindowTimeout);
}
