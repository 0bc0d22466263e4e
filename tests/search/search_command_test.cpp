#include "search/search_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <future>
#include <mutex>
#include <thread>

#include "app/progress.h"
#include "platform/volumes.h"
#include "search/pipeline.h"
#include "search/search_flags.h"
#include "search/similarity_stage.h"
#include "search_fixtures.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::search;
using nlohmann::json;

namespace {

// A stage that parks the search until the test lets it go.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  int entered = 0;
  bool open = false;
  bool obey_cancel = true;

  void pass(StageContext& ctx) {
    std::unique_lock l(m);
    ++entered;
    cv.notify_all();
    while (!open && !(obey_cancel && ctx.db.cancel->load())) cv.wait_for(l, std::chrono::milliseconds(10));
  }
  void wait_entered(int n) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return entered >= n; });
  }
  void release() {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
};

json enabled_json(json overrides = json::object()) {
  json e = {{"basic", true},      {"invalidpath", false}, {"filename", true},   {"filetags", false},
            {"audiosuite", true}, {"waveform", false},    {"duration", false},  {"min_dur", 0.0},
            {"dbcompare", false}, {"compare_db", ""},     {"dual_mono", false}};
  for (auto& [k, v] : overrides.items()) e[k] = v;
  return e;
}

json pref_json(json overrides = json::object()) {
  json p = {{"columns", json::array()},
            {"match_criteria", {"Filename"}},
            {"ignore_filetype", false},
            {"tags", {"AS-"}},
            {"autoselects", json::array()},
            {"preservation_order", json::array()},
            {"waveform_search_type", "Exact"},
            {"fetch_waveforms", false},
            {"similarity_threshold", 90},
            {"batch_size", 100},
            {"safe_folders", json::array()},
            {"safe_playlists", false},
            {"theme", "dark"}};
  for (auto& [k, v] : overrides.items()) p[k] = v;
  return p;
}

class SearchCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_shared<test::EventRecorder>();
    registry = std::make_shared<StateRegistry>();
    state = std::make_shared<database::SharedAppState>();
    registry->manage(state);
    app = AppHandle(sink, registry);
    register_search_commands(table);
  }
  void TearDown() override {
    // No search may outlive the test.
    SEARCH_LOCK.acquire().release();
    install_audio_stages({});
    set_stop_grace_for_testing(std::nullopt);
  }

  std::future<CommandReply> call(const std::string& name, json args) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    // Arguments arrive as text from the web view, so numbers read as the JSON reader gives them.
    json wire = json::parse(args.dump());
    EXPECT_TRUE(table.dispatch(app, name, std::move(wire), [promise](CommandReply r) { promise->set_value(std::move(r)); }));
    return future;
  }
  static json ok(std::future<CommandReply> f) {
    CommandReply r = f.get();
    EXPECT_TRUE(r.ok) << r.value.dump();
    return json::parse(r.body_text());
  }
  static std::string error(std::future<CommandReply> f) {
    CommandReply r = f.get();
    EXPECT_FALSE(r.ok) << r.body_text();
    return r.value.is_string() ? r.value.get<std::string>() : r.body_text();
  }

  // A Soundminer-shaped database made by the repository's fixture script.
  void open_catalogue(const json& records) {
    auto db = (dir / "Library.sqlite").string();
    auto spec = (dir / "records.json").string();
    test::write_file(spec, records.dump());
    std::string cmd = "python3 -c \"import json,sys; sys.path.insert(0, '" + std::string(ORV_SOURCE_DIR) +
                      "/scripts'); import soundminer_fixture as f; f.create_catalogue('" + db +
                      "', json.load(open('" + spec + "')))\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto s = database::lock_app_state(*state);
    s->db.open("sqlite://" + db, false);
  }
  std::string file(const std::string& name) {
    auto p = (dir / name).string();
    test::write_file(p, "audio");
    return p;
  }

  test::TempDir dir;
  std::shared_ptr<test::EventRecorder> sink;
  std::shared_ptr<StateRegistry> registry;
  std::shared_ptr<database::SharedAppState> state;
  AppHandle app;
  CommandTable table{make_thread_task_runner()};
};

std::vector<std::string> names_of(const json& group) {
  std::vector<std::string> out;
  for (const auto& r : group) out.push_back(r["filename"].get<std::string>());
  return out;
}

}  // namespace

TEST_F(SearchCommandTest, SearchesAFixtureDatabaseAndReranks) {
  EXPECT_EQ(error(call("rerank_results", {{"preservationOrder", json::array()}})), "no-search");
  open_catalogue(json::array({
      {{"recid", 1}, {"filepath", file("A/Door copy.wav")}, {"Library", "Alpha"}, {"duration", "0:01.000"}},
      {{"recid", 2}, {"filepath", file("B/Door.wav")}, {"Library", "Beta"}, {"duration", "0:01.000"}},
      {{"recid", 3}, {"filepath", file("C/Door.wav")}, {"Library", "Gamma"}, {"duration", "0:01.000"}},
      {{"recid", 4}, {"filepath", file("C/Wind.wav")}, {"Library", "Gamma"}, {"duration", "0:02.000"}},
  }));
  auto rules = json::array({{{"column", "Library"}, {"operator", "Is"}, {"variable", "gamma"}}});
  json groups = ok(call("search", {{"enabled", enabled_json()}, {"pref", pref_json({{"preservation_order", rules}})}}));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(names_of(groups[0]), (std::vector<std::string>{"Door.wav", "Door.wav", "Door copy.wav"}));
  EXPECT_EQ(groups[0][0]["id"], 3);
  EXPECT_EQ(groups[0][0]["why"], "Rule 1: Library is “gamma”");
  EXPECT_EQ(groups[0][0]["algorithm"], json({"Keep", "Basic"}));
  EXPECT_EQ(groups[0][1]["why"], "Rule 1: Library isn’t “gamma”");
  EXPECT_EQ(groups[0][1]["algorithm"], json({"Basic"}));
  EXPECT_EQ(groups[0][2]["why"], "Numbered or renamed copy");
  EXPECT_EQ(groups[0][2]["algorithm"], json({"SimilarFilename"}));
  EXPECT_EQ(groups[1][0]["algorithm"], json({"Keep"}));
  EXPECT_FALSE(groups[1][0].contains("why"));
  EXPECT_FALSE(SEARCH_RUNNING.load());
  EXPECT_TRUE(app::progress_snapshot() == std::nullopt);

  // Reranking with a rule on a column the search read reorders the group.
  auto beta = json::array({{{"column", "Library"}, {"operator", "Is"}, {"variable", "beta"}}});
  json reranked = ok(call("rerank_results", {{"preservationOrder", beta}}));
  ASSERT_EQ(reranked.size(), 1u);  // only the duplicate groups
  EXPECT_EQ(reranked[0][0]["id"], 2);
  EXPECT_EQ(reranked[0][0]["why"], "Rule 1: Library is “beta”");
  json again = ok(call("rerank_results", {{"preservationOrder", rules}}));
  EXPECT_EQ(again[0], groups[0]);

  auto unread = json::array({rules[0], {{"column", "BWDate"}, {"operator", "Largest"}, {"variable", ""}}});
  EXPECT_EQ(error(call("rerank_results", {{"preservationOrder", unread}})), "search-again:BWDate");
}

TEST_F(SearchCommandTest, CancelEndsTheSearchWithAbortedAndStoresNothing) {
  open_catalogue(json::array({{{"recid", 1}, {"filepath", file("a.wav")}}}));
  ok(call("search", {{"enabled", enabled_json()}, {"pref", pref_json()}}));
  auto gate = std::make_shared<Gate>();
  install_audio_stages({[gate](StageContext& c) { gate->pass(c); }, {}, {}, {}});
  auto running = call("search", {{"enabled", enabled_json({{"dual_mono", true}})}, {"pref", pref_json()}});
  gate->wait_entered(1);
  EXPECT_TRUE(SEARCH_RUNNING.load());
  EXPECT_EQ(ok(call("cancel_search", json::object())), "Search Canceled");
  EXPECT_EQ(error(std::move(running)), "Aborted");
  EXPECT_TRUE(CANCEL_REQUESTED.load());
  EXPECT_EQ(error(call("rerank_results", {{"preservationOrder", json::array()}})), "no-search");
  SEARCH_LOCK.acquire().release();
  EXPECT_FALSE(SEARCH_RUNNING.load());
  // A later search is not affected by the old cancel.
  EXPECT_EQ(ok(call("search", {{"enabled", enabled_json()}, {"pref", pref_json()}})).size(), 1u);
}

TEST_F(SearchCommandTest, ANewSearchStopsTheRunningOne) {
  open_catalogue(json::array({{{"recid", 1}, {"filepath", file("a.wav")}}, {{"recid", 2}, {"filepath", file("b/a.wav")}}}));
  auto gate = std::make_shared<Gate>();
  install_audio_stages({[gate](StageContext& c) { gate->pass(c); }, {}, {}, {}});
  auto first = call("search", {{"enabled", enabled_json({{"dual_mono", true}})}, {"pref", pref_json()}});
  gate->wait_entered(1);
  auto second = call("search", {{"enabled", enabled_json()}, {"pref", pref_json()}});
  EXPECT_EQ(error(std::move(first)), "Aborted");
  json groups = ok(std::move(second));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].size(), 2u);
  EXPECT_TRUE(sink->saw("search-status", "Waiting for the previous search to stop..."));
  ok(call("rerank_results", {{"preservationOrder", json::array()}}));
}

TEST_F(SearchCommandTest, CancelWhileWaitingEndsTheWaitingSearchBeforeItRuns) {
  set_stop_grace_for_testing(0.2);
  open_catalogue(json::array({{{"recid", 1}, {"filepath", file("a.wav")}}}));
  auto gate = std::make_shared<Gate>();
  gate->obey_cancel = false;  // the first search holds the lock until the gate opens
  install_audio_stages({[gate](StageContext& c) { gate->pass(c); }, {}, {}, {}});
  auto first = call("search", {{"enabled", enabled_json({{"dual_mono", true}})}, {"pref", pref_json()}});
  gate->wait_entered(1);
  auto gathered = [&] {
    int n = 0;
    for (const auto& m : sink->messages("search-status")) n += m == "Gathering records from database...";
    return n;
  };
  const int gathered_by_first = gathered();
  auto waiting = call("search", {{"enabled", enabled_json()}, {"pref", pref_json()}});
  EXPECT_EQ(error(std::move(first)), "Aborted");
  while (!sink->saw("search-status", "Waiting for the previous search to stop..."))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ok(call("cancel_search", json::object())), "Search Canceled");
  gate->release();
  EXPECT_EQ(error(std::move(waiting)), "Aborted");
  EXPECT_EQ(gathered(), gathered_by_first);  // the waiting search never ran
  SEARCH_LOCK.acquire().release();
  EXPECT_FALSE(SEARCH_RUNNING.load());
}

TEST_F(SearchCommandTest, TheRunningFlagStaysSetForTheNewerSearch) {
  open_catalogue(json::array({{{"recid", 1}, {"filepath", file("a.wav")}}}));
  auto gate = std::make_shared<Gate>();
  install_audio_stages({[gate](StageContext& c) { gate->pass(c); }, {}, {}, {}});
  auto first = call("search", {{"enabled", enabled_json({{"dual_mono", true}})}, {"pref", pref_json()}});
  gate->wait_entered(1);
  auto second = call("search", {{"enabled", enabled_json({{"dual_mono", true}})}, {"pref", pref_json()}});
  EXPECT_EQ(error(std::move(first)), "Aborted");
  gate->wait_entered(2);
  // The older command has answered and counted itself out; the newer one works.
  EXPECT_TRUE(SEARCH_RUNNING.load());
  gate->release();
  ok(std::move(second));
  EXPECT_FALSE(SEARCH_RUNNING.load());
}

TEST_F(SearchCommandTest, SourcesThatCannotBeSearchedAnswerAnErrorNotAnEmptyResult) {
  // Nothing open: the gathering's failure is the answer, never "no duplicates".
  EXPECT_EQ(error(call("search", {{"enabled", enabled_json()}, {"pref", pref_json()}})),
            "No database connection available");
  // A database without records has nothing to group.
  open_catalogue(json::array());
  EXPECT_EQ(ok(call("search", {{"enabled", enabled_json()}, {"pref", pref_json()}})), json::array());
  // A statement that fails fails the search with its text.
  open_catalogue(json::array({{{"recid", 1}, {"filepath", file("a.wav")}}}));
  std::string drop = "python3 -c \"import sqlite3; c = sqlite3.connect('" + (dir / "Library.sqlite").string() +
                     "'); c.execute('DROP TABLE justinlinks'); c.commit()\"";
  ASSERT_EQ(std::system(drop.c_str()), 0);
  auto text = error(call("search", {{"enabled", enabled_json()}, {"pref", pref_json({{"safe_playlists", true}})}}));
  EXPECT_NE(text.find("no such table: justinlinks"), std::string::npos) << text;
  EXPECT_TRUE(app::progress_snapshot() == std::nullopt);
  EXPECT_EQ(error(call("rerank_results", {{"preservationOrder", json::array()}})), "no-search");
  // A duplicate search without match criteria would make one group of everything.
  EXPECT_EQ(error(call("search", {{"enabled", enabled_json()}, {"pref", pref_json({{"match_criteria", json::array()}})}})),
            kNoMatchCriteria);
  // Without the duplicate search the criteria are not needed.
  EXPECT_EQ(ok(call("search", {{"enabled", enabled_json({{"basic", false}})},
                               {"pref", pref_json({{"match_criteria", json::array()}})}}))
                .size(),
            1u);
  EXPECT_FALSE(SEARCH_RUNNING.load());
}

TEST_F(SearchCommandTest, ASearchThatDoesNotStopIsAbandonedSafely) {
  set_stop_grace_for_testing(0.2);
  open_catalogue(json::array({{{"recid", 1}, {"filepath", file("a.wav")}}}));
  auto gate = std::make_shared<Gate>();
  gate->obey_cancel = false;
  install_audio_stages({[gate](StageContext& c) { gate->pass(c); }, {}, {}, {}});
  auto running = call("search", {{"enabled", enabled_json({{"dual_mono", true}})}, {"pref", pref_json()}});
  gate->wait_entered(1);
  ok(call("cancel_search", json::object()));
  EXPECT_EQ(error(std::move(running)), "Aborted");
  // The abandoned task still holds the search lock and its own copies.
  EXPECT_TRUE(SEARCH_LOCK.locked());
  EXPECT_FALSE(SEARCH_RUNNING.load());
  gate->release();
  SEARCH_LOCK.acquire().release();
  EXPECT_EQ(error(call("rerank_results", {{"preservationOrder", json::array()}})), "no-search");
}

TEST_F(SearchCommandTest, AudioChecksWithoutTheAudioStagesAreRefused) {
  open_catalogue(json::array({{{"recid", 1}, {"filepath", file("a.wav")}}}));
  auto text = error(call("search", {{"enabled", enabled_json({{"silent", true}, {"waveform", true}})}, {"pref", pref_json()}}));
  EXPECT_EQ(text,
            "This version of Orvane can't read audio yet, so it can't run Silent Files and Audio Content. Turn them "
            "off and search again.");
  EXPECT_TRUE(app::progress_snapshot() == std::nullopt);
  EXPECT_FALSE(SEARCH_RUNNING.load());
}

TEST_F(SearchCommandTest, ArgumentsAreReadBeforeAnythingRuns) {
  auto e = enabled_json();
  e.erase("compare_db");
  EXPECT_EQ(error(call("search", {{"enabled", e}, {"pref", pref_json()}})),
            "invalid args `enabled` for command `search`: missing field `compare_db`");
  EXPECT_FALSE(SEARCH_LOCK.locked());
}

namespace {
// A short PCM WAV file: 16-bit, the given rate and channels, `frames` of silence.
void write_wav(const std::string& path, std::uint32_t rate, std::uint16_t channels, std::uint32_t frames) {
  std::string b;
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i))); };
  auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) b.push_back(static_cast<char>(v >> (8 * i))); };
  const std::uint32_t data = frames * channels * 2;
  b += "RIFF";
  u32(36 + data);
  b += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  b += "data";
  u32(data);
  b.append(data, '\0');
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  test::write_file(path, b);
}
}  // namespace

TEST_F(SearchCommandTest, SearchesFolders) {
  const auto root = (dir / "Sounds").string();
  write_wav(root + "/A/Door.wav", 48000, 2, 4800);
  write_wav(root + "/B/Door.wav", 48000, 2, 4800);
  write_wav(root + "/B/Door.1.wav", 44100, 2, 4800);
  write_wav(root + "/.hidden/Door.wav", 48000, 2, 4800);
  write_wav(root + "/Keep/Door.wav", 48000, 2, 4800);
  write_wav(root + "/C/Wind.L.wav", 48000, 1, 480);
  write_wav(root + "/C/Wind.R.wav", 48000, 1, 480);
  test::write_file(root + "/C/notes.txt", "not audio");
  auto prefs = pref_json({{"match_criteria", {"Filename", "SampleRate"}},
                          {"safe_folders", {root + "/Keep/"}},
                          {"preservation_order", json::array({{{"column", "Pathname"}, {"operator", "Contains"}, {"variable", "/b"}}})}});
  json groups = ok(call("search", {{"enabled", enabled_json()}, {"pref", prefs}, {"folders", {root}}}));
  std::vector<std::vector<std::string>> shape;
  for (const auto& g : groups) shape.push_back(names_of(g));
  EXPECT_EQ(shape, (std::vector<std::vector<std::string>>{{"Door.wav", "Door.wav"}, {"Door.1.wav"}, {"Wind.L.wav"}}));
  EXPECT_EQ(groups[0][0]["path"], root + "/B");
  EXPECT_EQ(groups[0][0]["why"], "Rule 1: Pathname contains “/b”");
  EXPECT_EQ(groups[0][1]["why"], "Rule 1: Pathname doesn’t contain “/b”");
  EXPECT_EQ(groups[0][0]["duration"], "0:00.100");
  EXPECT_EQ(groups[2][0]["channels"], 1);
  // Any rule is accepted after a folder search: the records carry their own columns.
  auto by_channels = json::array({{{"column", "Channels"}, {"operator", "Largest"}, {"variable", ""}}});
  json reranked = ok(call("rerank_results", {{"preservationOrder", by_channels}}));
  EXPECT_EQ(reranked.size(), 1u);
  EXPECT_EQ(reranked[0][0]["why"], "First of equals (no rule told them apart)");
}

TEST_F(SearchCommandTest, FolderSearchWithoutBasicGivesOneGroupPerFile) {
  const auto root = (dir / "Few").string();
  write_wav(root + "/a.wav", 48000, 1, 480);
  write_wav(root + "/b.wav", 48000, 1, 480);
  json groups = ok(call("search", {{"enabled", enabled_json({{"basic", false}})}, {"pref", pref_json()}, {"folders", {root}}}));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0][0]["id"], 0);
  EXPECT_EQ(groups[1][0]["id"], 1);
}

TEST_F(SearchCommandTest, MissingAndOfflineCopiesInADatabaseSearch) {
  platform::clear_volume_cache_for_testing();
  open_catalogue(json::array({
      {{"recid", 1}, {"filepath", (dir / "gone/Rain.wav").string()}},
      {{"recid", 2}, {"filepath", "/Volumes/Orvane Absent Drive/Rain.wav"}},
      {{"recid", 3}, {"filepath", file("here/Rain.wav")}},
  }));
  json groups = ok(call("search", {{"enabled", enabled_json({{"invalidpath", true}})}, {"pref", pref_json()}}));
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].size(), 3u);
  EXPECT_EQ(groups[0][0]["id"], 3);
  EXPECT_EQ(groups[0][0]["why"], "Only copy found on disk");
  EXPECT_EQ(groups[0][1]["id"], 1);
  EXPECT_EQ(groups[0][1]["algorithm"], json({"InvalidPath"}));
  EXPECT_EQ(groups[0][2]["id"], 2);
  // The final checks take the working Offline tag away again and name the drive.
  EXPECT_EQ(groups[0][2]["algorithm"], json({"Keep", "OfflineCopy"}));
  auto reasons = sink->of("search-reason");
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_EQ(reasons[0]["detail"],
            "Skipped files whose drive isn't connected: 1 on “Orvane Absent Drive”. Connect the drive and search again.");
}

// The audio stages end to end on planted sound: similar copies and a clip
// grouped, a silent file and a dual-mono file tagged.
TEST_F(SearchCommandTest, AudioSearchesFindPlantedCases) {
  if (std::system("command -v sox >/dev/null && command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "no sox/ffmpeg";
  install_content_stages();
  const auto p = [&](const char* name) { return (dir / name).string(); };
  for (const std::string& c :
       {"sox -R -n -r 48000 -b 16 -c 1 '" + p("Rain.wav") + "' synth 20 pinknoise tremolo 1.3 80",
        "ffmpeg -loglevel error -y -i '" + p("Rain.wav") + "' -b:a 192k '" + p("Rain copy.mp3") + "'",
        "sox '" + p("Rain.wav") + "' '" + p("Drop.wav") + "' trim 6 3",
        "sox -n -r 48000 -b 16 -c 1 '" + p("Room tone.wav") + "' trim 0 4",
        "sox -R -n -r 48000 -b 16 -c 1 '" + p("mono.wav") + "' synth 8 brownnoise tremolo 2.9 90",
        "sox '" + p("mono.wav") + "' -c 2 '" + p("Wind.wav") + "' remix 1 1"})
    ASSERT_EQ(std::system(c.c_str()), 0) << c;
  open_catalogue(json::array({
      {{"recid", 1}, {"filepath", p("Rain.wav")}, {"duration", "0:20.000"}, {"channels", 1}, {"samplerate", 48000}},
      {{"recid", 2}, {"filepath", p("Rain copy.mp3")}, {"duration", "0:20.000"}, {"channels", 1}, {"samplerate", 48000}},
      {{"recid", 3}, {"filepath", p("Drop.wav")}, {"duration", "0:03.000"}, {"channels", 1}, {"samplerate", 48000}},
      {{"recid", 4}, {"filepath", p("Room tone.wav")}, {"duration", "0:04.000"}, {"channels", 1}, {"samplerate", 48000}},
      {{"recid", 5}, {"filepath", p("Wind.wav")}, {"duration", "0:08.000"}, {"channels", 2}, {"samplerate", 48000}},
  }));
  json groups = ok(call("search", {{"enabled", enabled_json({{"basic", false}, {"waveform", true}, {"silent", true},
                                                             {"silent_db", -60.0}, {"dual_mono", true}})},
                                   {"pref", pref_json({{"waveform_search_type", "Similar"},
                                                       {"similarity_threshold", 70},
                                                       {"subset_search", true}})}}));
  std::map<std::string, json> by_name;
  std::map<std::string, std::size_t> group_of;
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (const auto& r : groups[g]) {
      by_name[r["filename"].get<std::string>()] = r["algorithm"];
      group_of[r["filename"].get<std::string>()] = g;
    }
  ASSERT_EQ(by_name.size(), 5u) << groups.dump();
  EXPECT_EQ(group_of["Rain.wav"], group_of["Rain copy.mp3"]) << groups.dump();
  EXPECT_EQ(group_of["Rain.wav"], group_of["Drop.wav"]) << groups.dump();
  EXPECT_EQ(groups[group_of["Rain.wav"]].size(), 3u) << groups.dump();
  const auto has = [&](const std::string& name, const char* tag) {
    for (const auto& t : by_name[name])
      if (t == tag) return true;
    return false;
  };
  EXPECT_TRUE(has("Rain.wav", "SimilarAudio") && has("Rain copy.mp3", "SimilarAudio")) << groups.dump();
  EXPECT_TRUE(has("Drop.wav", "Subset")) << groups.dump();
  EXPECT_TRUE(has("Room tone.wav", "Silent")) << groups.dump();
  EXPECT_FALSE(has("Room tone.wav", "Keep")) << groups.dump();
  EXPECT_TRUE(has("Wind.wav", "DualMono")) << groups.dump();
  EXPECT_FALSE(has("Rain.wav", "Silent") || has("Rain.wav", "DualMono")) << groups.dump();
}
