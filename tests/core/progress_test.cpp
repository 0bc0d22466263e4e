/*
 * Drives the process-wide progress state and checks the events it sends to a recording sink. A
 * list of weighted stages is installed, one of them is begun, and reports then give a percentage
 * within that stage. The main line carries the overall figure, the weights of the earlier stages
 * plus the current one's share over the total, while the secondary line carries the report as
 * given. The tests also cover a missing, unbegun or poisoned state and a sink that throws.
 */
#include "core/progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

using namespace orvane;
using namespace orvane::core;
using nlohmann::json;

namespace {

struct Event {
  std::string name;
  std::string stage;
  std::uint64_t progress;
  std::string message;
  std::string raw;  // the payload as sent, to check key order
};

// Keeps the events in the order sent. A payload without stage, progress or message makes at()
// throw, so it is not recorded.
class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view event, const EventPayload& payload) override {
    std::lock_guard lock(mutex);
    events.push_back({std::string(event), payload.at("stage").get<std::string>(),
                      payload.at("progress").get<std::uint64_t>(),
                      payload.at("message").get<std::string>(), payload.dump()});
  }
  std::vector<Event> take() {
    std::lock_guard lock(mutex);
    // Taking also empties the list, so a later call returns only what was sent since. Tests use
    // this to drop the events of their own preparation.
    return std::exchange(events, {});
  }
  std::mutex mutex;
  std::vector<Event> events;
};

// The progress state is process-wide: every test starts and ends without one.
class Progress : public ::testing::Test {
 protected:
  void SetUp() override {
    // The poison has to go first, because a poisoned state ignores the clear that follows.
    core::poison_progress_for_testing(false);
    core::clear_progress_stages();
  }
  void TearDown() override {
    // Repeated after the test so that a poisoned or installed state does not reach other tests in
    // the same process.
    core::poison_progress_for_testing(false);
    core::clear_progress_stages();
  }
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  AppHandle app{sink, nullptr};
  // The weights add up to 5, so beginning B shows 3 / 5 = 60 percent and beginning C shows 4 / 5 =
  // 80.
  const std::vector<std::pair<std::string, double>> abc{{"A", 3}, {"B", 1}, {"C", 1}};
};

constexpr const char* kMain = "search-status";
constexpr const char* kSub = "search-sub-status";

}  // namespace

TEST_F(Progress, BeginStageSendsBothLinesAndReportWeighsTheCurrentStage) {
  core::install_progress_stages(abc);
  core::begin_stage(app, "B");
  auto ev = sink->take();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].name, kMain);
  EXPECT_EQ(ev[0].raw, R"({"stage":"B","progress":60,"message":"B"})");
  EXPECT_EQ(ev[1].name, kSub);
  EXPECT_EQ(ev[1].raw, R"({"stage":"B","progress":0,"message":""})");

  // (3 + 50 * 1 / 100) / 5 * 100 = 70; the main line keeps the stage's message.
  core::report_status(app, "gathering", 50, "Reading rows");
  ev = sink->take();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].raw, R"({"stage":"gathering","progress":70,"message":"B"})");
  EXPECT_EQ(ev[1].raw, R"({"stage":"gathering","progress":50,"message":"Reading rows"})");
}

TEST_F(Progress, BeginningALaterStageCountsEarlierOnesComplete) {
  core::install_progress_stages(abc);
  core::begin_stage(app, "C");
  auto ev = sink->take();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].progress, 80u);
}

TEST_F(Progress, PercentIsClampedInTheStateButNotOnTheSecondaryLine) {
  core::install_progress_stages(abc);
  core::begin_stage(app, "C");
  sink->take();
  // The state holds 100, so the main line shows (4 + 1) / 5 = 100 and not more, while the
  // secondary line passes on the 150 it was given.
  core::report_status(app, "C", 150, "over");
  auto ev = sink->take();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].progress, 100u);
  EXPECT_EQ(ev[1].progress, 150u);
  EXPECT_EQ(core::progress_snapshot()->percent, 100u);
}

TEST_F(Progress, OverallRoundsHalvesAwayFromZero) {
  struct Case {
    std::vector<std::pair<std::string, double>> stages;
    std::string begin;
    std::uint64_t percent;
    std::uint64_t expected;
  } cases[] = {
      {{{"A", 1}, {"B", 7}}, "B", 0, 13},    // exactly 12.5
      {{{"A", 199}, {"B", 1}}, "B", 0, 100},  // exactly 99.5
      {{{"A", 1}, {"B", 1}}, "B", 99, 100},   // 99.5 again, through the percent
      {{{"A", 1}, {"B", 2}}, "B", 0, 33},
      {{{"A", 0}, {"B", 0}}, "B", 100, 0},    // all weights zero: nothing to show
      {{{"A", 2}, {"B", 2}}, "A", 100, 50},
  };
  // Installing anew drops the previous case's stage and percentage. With weights 1 and 2 the start
  // of B is 33.3, shown as 33; with 1 and 1 at 99 percent it is (1 + 0.99) / 2 = 99.5, shown as
  // 100.
  for (const auto& c : cases) {
    core::install_progress_stages(c.stages);
    core::begin_stage(app, c.begin);
    core::report_status(app, c.begin, c.percent, "");
    auto ev = sink->take();
    // Two events come from the beginning and two from the report, so index 2 is the main line of
    // the report.
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[2].progress, c.expected) << c.stages[0].second << "/" << c.stages[1].second;
  }
}

TEST_F(Progress, OverallOfAStateDirectly) {
  core::ProgressState s;
  EXPECT_EQ(core::overall_progress(s), 0u);  // no stages, no current stage
  s.stages = {{"A", 1}, {"B", 1}};
  // The percentage alone has no effect until a current stage is set.
  s.percent = 100;
  EXPECT_EQ(core::overall_progress(s), 0u);  // stages but none begun
  s.current = 1;
  EXPECT_EQ(core::overall_progress(s), 100u);
  s.stages[0].weight = -5;  // a negative result gives 0, not a wrapped number
  s.percent = 0;
  EXPECT_EQ(core::overall_progress(s), 0u);
  // Converting a NaN to an integer is undefined in C++, so it has to be caught before the cast.
  s.stages[0].weight = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(core::overall_progress(s), 0u);
}

TEST_F(Progress, EmitSearchStatusUsesTheStateWhenOneExists) {
  // With no state the caller's own 40 goes out. Once a list is installed the state decides, even
  // if no stage has begun or the list is empty, and the figure is 0.
  core::emit_search_status(app, "Processing", 40, "no state");
  core::install_progress_stages(abc);
  core::emit_search_status(app, "Processing", 40, "not begun");
  core::install_progress_stages({});
  core::emit_search_status(app, "Processing", 40, "empty list");
  auto ev = sink->take();
  ASSERT_EQ(ev.size(), 3u);  // never a secondary line
  for (const auto& e : ev) EXPECT_EQ(e.name, kMain);
  EXPECT_EQ(ev[0].progress, 40u);
  EXPECT_EQ(ev[1].progress, 0u);
  EXPECT_EQ(ev[2].progress, 0u);
  EXPECT_EQ(ev[1].message, "not begun");

  // The message given here becomes the main line's message for later reports.
  core::install_progress_stages(abc);
  core::begin_stage(app, "A");
  core::emit_search_status(app, "A", 0, "Checking drives");
  core::report_status(app, "A", 10, "drive 1");
  ev = sink->take();
  // Beginning sends two events, the status one and the report two, so index 3 is the report's main
  // line.
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[3].name, kMain);
  EXPECT_EQ(ev[3].message, "Checking drives");
  EXPECT_EQ(ev[3].progress, 6u);  // 0.3 / 5 * 100
}

TEST_F(Progress, WithoutAStateOnlyTheSecondaryLineIsSent) {
  core::report_status(app, "Removing", 30, "3 of 10");
  auto ev = sink->take();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, kSub);
  EXPECT_EQ(ev[0].raw, R"({"stage":"Removing","progress":30,"message":"3 of 10"})");

  // Installed but not begun: still only the secondary line.
  core::install_progress_stages(abc);
  core::report_status(app, "A", 30, "x");
  EXPECT_EQ(sink->take().size(), 1u);
}

TEST_F(Progress, UnknownStageNamesChangeNothing) {
  core::install_progress_stages(abc);
  core::begin_stage(app, "B");
  sink->take();
  // Stage names match exactly, in case and in spaces. An unknown name sends nothing and leaves B
  // as the current stage.
  core::begin_stage(app, "b");
  core::begin_stage(app, "B ");
  core::set_stage_weight("D", 100);
  EXPECT_TRUE(sink->take().empty());
  auto s = core::progress_snapshot();
  ASSERT_TRUE(s && s->current);
  EXPECT_EQ(*s->current, 1u);
  EXPECT_EQ(s->message, "B");
  // The sum is still 3 + 1 + 1, so the weight given for D was neither added nor put on another
  // stage.
  EXPECT_EQ(s->stages[0].weight + s->stages[1].weight + s->stages[2].weight, 5.0);
}

TEST_F(Progress, StageWeightsHaveAFloor) {
  core::install_progress_stages({{"A", 1}, {"B", 1}, {"B", 1}});
  core::set_stage_weight("B", 0);
  // A NaN weight ends at the floor of 0.01 just as zero does, which keeps it out of the overall
  // sum.
  core::set_stage_weight("A", std::nan(""));
  auto s = core::progress_snapshot();
  EXPECT_EQ(s->stages[0].weight, 0.01);
  EXPECT_EQ(s->stages[1].weight, 0.01);
  EXPECT_EQ(s->stages[2].weight, 1.0);  // only the first stage of that name
  core::set_stage_weight("A", 4.5);
  EXPECT_EQ(core::progress_snapshot()->stages[0].weight, 4.5);
}

TEST_F(Progress, InstallReplacesAndClearRemovesTheState) {
  core::install_progress_stages(abc);
  core::begin_stage(app, "C");
  // Installing over a running stage starts afresh: no current stage, no message and 0 percent.
  core::install_progress_stages({{"X", 1}});
  auto s = core::progress_snapshot();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->current);
  EXPECT_EQ(s->message, "");
  EXPECT_EQ(s->percent, 0u);
  ASSERT_EQ(s->stages.size(), 1u);
  core::clear_progress_stages();
  EXPECT_FALSE(core::progress_snapshot());
  {
    core::ProgressStagesGuard guard(abc);
    EXPECT_TRUE(core::progress_snapshot());
  }
  EXPECT_FALSE(core::progress_snapshot());
  try {
    // The guard's destructor runs while the exception unwinds, so failed work does not leave its
    // stages behind.
    core::ProgressStagesGuard guard(abc);
    throw std::runtime_error("work failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(core::progress_snapshot());
}

TEST_F(Progress, ABrokenStateIsLeftAlone) {
  core::install_progress_stages(abc);
  core::begin_stage(app, "B");
  sink->take();
  core::poison_progress_for_testing(true);
  core::install_progress_stages({{"X", 1}});
  core::begin_stage(app, "C");
  core::set_stage_weight("A", 100);
  // With the state poisoned the report sends only its secondary line, and the status below falls
  // back to its own 42. The other calls here send nothing, which makes two events in all.
  core::report_status(app, "B", 50, "half");
  core::emit_search_status(app, "B", 42, "own");
  core::clear_progress_stages();
  auto ev = sink->take();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].name, kSub);
  EXPECT_EQ(ev[0].progress, 50u);
  EXPECT_EQ(ev[1].name, kMain);
  EXPECT_EQ(ev[1].progress, 42u);
  // Lifting the poison shows the state as it was before: three stages, B current, and 0 percent
  // because the report of 50 was not stored.
  core::poison_progress_for_testing(false);
  auto s = core::progress_snapshot();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->stages.size(), 3u);
  EXPECT_EQ(*s->current, 1u);
  EXPECT_EQ(s->percent, 0u);
  EXPECT_EQ(s->stages[0].weight, 3.0);
}

TEST_F(Progress, AFailingSinkDoesNotReachTheCaller) {
  struct Throwing : EventSink {
    void emit(std::string_view, const EventPayload&) override { throw std::runtime_error("window gone"); }
  };
  AppHandle broken(std::make_shared<Throwing>(), nullptr);
  core::install_progress_stages(abc);
  EXPECT_NO_THROW(core::begin_stage(broken, "A"));
  EXPECT_NO_THROW(core::report_status(broken, "A", 5, ""));
  EXPECT_NO_THROW(core::emit_search_status(broken, "A", 5, ""));
  // The state took the 5 percent although every send failed, so progress does not depend on
  // delivery.
  EXPECT_EQ(core::progress_snapshot()->percent, 5u);
}
