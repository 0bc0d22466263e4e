#include "search/search_command.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/progress.h"
#include "database/app_state.h"
#include "platform/volumes.h"
#include "search/pipeline.h"
#include "database/cancel_request.h"
#include "search/search_lock.h"
#include "store/search_running.h"
#include "search/similarity_stage.h"
#include "store/open_store.h"
#include "store/orvan_state.h"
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

// Builds Soundminer-shaped catalogues with the repository's fixture script,
// in one Python process that stays up for every catalogue a test process
// asks for (starting Python costs more than the catalogues themselves), and
// builds each distinct catalogue once: a catalogue asked for again is
// copied from the first build.
class CatalogueMaker {
 public:
  explicit CatalogueMaker(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
  }
  ~CatalogueMaker() {
    if (to_ != nullptr) std::fclose(to_);
    if (from_ != nullptr) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  CatalogueMaker(const CatalogueMaker&) = delete;
  CatalogueMaker& operator=(const CatalogueMaker&) = delete;

  // Writes the catalogue of these records to `out` (replacing it).
  void make(const json& records, const std::filesystem::path& out) {
    const std::string key = records.dump();
    auto built = built_.find(key);
    if (built == built_.end()) {
      const auto db = folder_ / (std::to_string(built_.size()) + ".sqlite");
      build(records, db);
      built = built_.emplace(key, db).first;
    }
    std::filesystem::copy_file(built->second, out, std::filesystem::copy_options::overwrite_existing);
  }

 private:
  void start() {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      static const char* const kServe =
          "import json, sys\n"
          "sys.path.insert(0, sys.argv[1])\n"
          "import soundminer_fixture\n"
          "for line in sys.stdin:\n"
          "    ask = json.loads(line)\n"
          "    try:\n"
          "        soundminer_fixture.create_catalogue(ask['db'], ask['records'])\n"
          "        print('ok', flush=True)\n"
          "    except Exception as e:\n"
          "        print('failed: ' + repr(e).replace('\\n', ' '), flush=True)\n";
      const std::string scripts = std::string(ORV_SOURCE_DIR) + "/scripts";
      ::execlp("python3", "python3", "-c", kServe, scripts.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }

  void build(const json& records, const std::filesystem::path& db) {
    if (pid_ == 0) start();
    ASSERT_NE(to_, nullptr);
    const std::string ask = json{{"db", db.string()}, {"records", records}}.dump() + "\n";
    ASSERT_EQ(std::fwrite(ask.data(), 1, ask.size(), to_), ask.size());
    std::fflush(to_);
    char answer[4096] = {};
    ASSERT_NE(std::fgets(answer, sizeof answer, from_), nullptr) << "the catalogue maker stopped";
    ASSERT_EQ(std::string(answer), "ok\n");
  }

  std::filesystem::path folder_;
  std::map<std::string, std::filesystem::path> built_;
  pid_t pid_ = 0;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

class SearchCommandTest : public ::testing::Test {
 protected:
  // Every test of a process works in the same folder, emptied before each
  // one, so that the file paths a catalogue holds are the same from test to
  // test and a catalogue built once serves them all.
  static void SetUpTestSuite() {
    suite_dir = std::make_unique<test::TempDir>();
    catalogues = std::make_unique<CatalogueMaker>(*suite_dir / "catalogues");
  }
  static void TearDownTestSuite() {
    catalogues.reset();
    suite_dir.reset();
  }

  void SetUp() override {
    dir = *suite_dir / "work";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    sink = std::make_shared<test::EventRecorder>();
    registry = std::make_shared<core::StateRegistry>();
    state = std::make_shared<database::SharedAppState>();
    registry->manage(state);
    app = core::AppHandle(sink, registry);
    register_search_commands(table);
  }
  void TearDown() override {
    // No search may outlive the test.
    SEARCH_LOCK.acquire().release();
    install_audio_stages({});
    set_stop_grace_for_testing(std::nullopt);
  }

  std::future<core::CommandReply> call(const std::string& name, json args) {
    auto promise = std::make_shared<std::promise<core::CommandReply>>();
    auto future = promise->get_future();
    // Arguments arrive as text from the web view, so numbers read as the JSON reader gives them.
    json wire = json::parse(args.dump());
    EXPECT_TRUE(table.dispatch(app, name, std::move(wire), [promise](core::CommandReply r) { promise->set_value(std::move(r)); }));
    return future;
  }
  static json ok(std::future<core::CommandReply> f) {
    core::CommandReply r = f.get();
    EXPECT_TRUE(r.ok) << r.value.dump();
    return json::parse(r.body_text());
  }
  static std::string error(std::future<core::CommandReply> f) {
    core::CommandReply r = f.get();
    EXPECT_FALSE(r.ok) << r.body_text();
    return r.value.is_string() ? r.value.get<std::string>() : r.body_text();
  }

  // A Soundminer-shaped database made by the repository's fixture script.
  void open_catalogue(const json& records, const std::string& name = "Library.sqlite") {
    auto db = (dir / name).string();
    catalogues->make(records, db);
    if (::testing::Test::HasFatalFailure()) return;
    auto s = database::lock_app_state(*state);
    s->db.open("sqlite://" + db, false);
  }
  std::string file(const std::string& name) {
    auto p = (dir / name).string();
    test::write_file(p, "audio");
    return p;
  }

  static inline std::unique_ptr<test::TempDir> suite_dir;
  static inline std::unique_ptr<CatalogueMaker> catalogues;
  std::filesystem::path dir;
  std::shared_ptr<test::EventRecorder> sink;
  std::shared_ptr<core::StateRegistry> registry;
  std::shared_ptr<database::SharedAppState> state;
  core::AppHandle app;
  core::CommandTable table{core::make_thread_task_runner()};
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
  EXPECT_FALSE(store::SEARCH_RUNNING.load());
  EXPECT_TRUE(core::progress_snapshot() == std::nullopt);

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
  EXPECT_TRUE(store::SEARCH_RUNNING.load());
  EXPECT_EQ(ok(call("cancel_search", json::object())), "Search Canceled");
  EXPECT_EQ(error(std::move(running)), "Aborted");
  EXPECT_TRUE(database::CANCEL_REQUESTED.load());
  EXPECT_EQ(error(call("rerank_results", {{"preservationOrder", json::array()}})), "no-search");
  SEARCH_LOCK.acquire().release();
  EXPECT_FALSE(store::SEARCH_RUNNING.load());
  // A later search is not affected by the old cancel.
  EXPECT_EQ(ok(call("search", {{"enabled", enabled_json()}, {"pref", pref_json()}})).size(), 1u);
}

TEST_F(SearchCommandTest, ACancelledSimilarityStageEndsAsCancelledNotAsNothingFound) {
  open_catalogue(json::array({{{"recid", 1}, {"filepath", file("a.wav")}}, {{"recid", 2}, {"filepath", file("b/a.wav")}}}));
  auto gate = std::make_shared<Gate>();
  install_audio_stages({{}, {}, {}, [gate](StageContext& c) -> std::optional<SearchOutcome> {
                          gate->pass(c);
                          return std::nullopt;  // what the stage answers when it is cancelled
                        }});
  for (int round = 0; round < 5; ++round) {
    auto running = call("search", {{"enabled", enabled_json({{"waveform", true}})}, {"pref", pref_json()}});
    gate->wait_entered(round + 1);
    ok(call("cancel_search", json::object()));
    EXPECT_EQ(error(std::move(running)), "Aborted") << "round " << round;
    SEARCH_LOCK.acquire().release();
  }
  EXPECT_EQ(error(call("rerank_results", {{"preservationOrder", json::array()}})), "no-search");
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
  EXPECT_FALSE(store::SEARCH_RUNNING.load());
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
  EXPECT_TRUE(store::SEARCH_RUNNING.load());
  gate->release();
  ok(std::move(second));
  EXPECT_FALSE(store::SEARCH_RUNNING.load());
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
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "Library.sqlite").c_str(), &h), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(h, "DROP TABLE justinlinks", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    sqlite3_close(h);
  }
  auto text = error(call("search", {{"enabled", enabled_json()}, {"pref", pref_json({{"safe_playlists", true}})}}));
  EXPECT_NE(text.find("no such table: justinlinks"), std::string::npos) << text;
  EXPECT_TRUE(core::progress_snapshot() == std::nullopt);
  EXPECT_EQ(error(call("rerank_results", {{"preservationOrder", json::array()}})), "no-search");
  // A duplicate search without match criteria would make one group of everything.
  EXPECT_EQ(error(call("search", {{"enabled", enabled_json()}, {"pref", pref_json({{"match_criteria", json::array()}})}})),
            kNoMatchCriteria);
  // Without the duplicate search the criteria are not needed.
  EXPECT_EQ(ok(call("search", {{"enabled", enabled_json({{"basic", false}})},
                               {"pref", pref_json({{"match_criteria", json::array()}})}}))
                .size(),
            1u);
  EXPECT_FALSE(store::SEARCH_RUNNING.load());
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
  EXPECT_FALSE(store::SEARCH_RUNNING.load());
  gate->release();
  SEARCH_LOCK.acquire().release();
  EXPECT_EQ(error(call("rerank_results", {{"preservationOrder", json::array()}})), "no-search");
}

TEST_F(SearchCommandTest, AudioChecksWithoutTheAudioStagesAreRefused) {
  open_catalogue(json::array({{{"recid", 1}, {"filepath", file("a.wav")}}}));
  auto text = error(call("search", {{"enabled", enabled_json({{"silent", true}, {"waveform", true}})}, {"pref", pref_json()}}));
  EXPECT_EQ(text,
            "This build of Orvane can't read audio yet, so it can't run a Dead Air or Similarity search. Choose "
            "another search in the Search menu; your results are kept.");
  EXPECT_TRUE(core::progress_snapshot() == std::nullopt);
  EXPECT_FALSE(store::SEARCH_RUNNING.load());
}

TEST_F(SearchCommandTest, ArgumentsAreReadBeforeAnythingRuns) {
  auto e = enabled_json();
  e.erase("compare_db");
  EXPECT_EQ(error(call("search", {{"enabled", e}, {"pref", pref_json()}})),
            "invalid args `enabled` for command `search`: missing field `compare_db`");
  EXPECT_FALSE(SEARCH_LOCK.locked());
}

namespace {
// A short PCM WAV file: 16-bit, the given rate and channels; `sample(f)` is
// frame f on every channel, silence without it.
void write_wav(const std::string& path, std::uint32_t rate, std::uint16_t channels, std::uint32_t frames,
               const std::function<std::int16_t(std::uint32_t)>& sample = {}) {
  std::string b;
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i))); };
  auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) b.push_back(static_cast<char>(v >> (8 * i))); };
  const std::uint32_t data = frames * channels * 2;
  b += "RIFF";
  u32(36 + data);
  b += "WAVEfmt ";
  u32(16), u16(1), u16(channels), u32(rate), u32(rate * channels * 2), u16(static_cast<std::uint16_t>(channels * 2)),
      u16(16);
  b += "data";
  u32(data);
  if (!sample) b.append(data, '\0');
  for (std::uint32_t f = 0; sample && f < frames; ++f) {
    const std::int16_t v = sample(f);
    for (std::uint16_t c = 0; c < channels; ++c) u16(static_cast<std::uint16_t>(v));
  }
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

TEST_F(SearchCommandTest, AFileNoCodecServesIsRememberedAndNotReadAgain) {
  store::manage_orvan_state(app, store::open_orvan_at(dir / "orvan.sqlite"));
  const auto root = (dir / "Mixed").string();
  write_wav(root + "/Door.wav", 48000, 1, 480);
  test::write_file(root + "/notes.txt", "not audio");
  auto reading = [&] {
    std::vector<std::string> out;
    for (const char* event : {"search-status", "search-sub-status"})
      for (const auto& m : sink->messages(event))
        if (m.starts_with("Reading new or changed files")) out.push_back(m);
    return out;
  };
  auto search = [&] {
    ok(call("search", {{"enabled", enabled_json()}, {"pref", pref_json()}, {"folders", {root}}}));
  };
  search();
  ASSERT_FALSE(reading().empty());
  EXPECT_EQ(reading().back(), "Reading new or changed files: 2 of 2");
  // Both files are known now, the text file without details: nothing is read.
  sink->events.clear();
  search();
  EXPECT_EQ(reading(), std::vector<std::string>{});
}

TEST_F(SearchCommandTest, FolderSearchWithoutBasicGivesOneGroupPerFile) {
  const auto root = (dir / "Few").string();
  write_wav(root + "/a.wav", 48000, 1, 480);
  write_wav(root + "/b.wav", 48000, 1, 480);
  json groups = ok(call("search", {{"enabled", enabled_json({{"basic", false}})}, {"pref", pref_json()}, {"folders", {root}}}));
  ASSERT_EQ(groups.size(), 2u);
  // Ids count the found files from 1: id 0 is the page's placeholder row, so a
  // first file with id 0 could be neither marked, played nor processed.
  EXPECT_EQ(groups[0][0]["id"], 1);
  EXPECT_EQ(groups[1][0]["id"], 2);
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

namespace {

// The row of a result group with the given record id.
json row_of(const json& groups, int id) {
  for (const auto& g : groups)
    for (const auto& r : g)
      if (r["id"] == id) return r;
  return json();
}

json group_of(const json& groups, int id) {
  for (const auto& g : groups)
    for (const auto& r : g)
      if (r["id"] == id) return g;
  return json::array();
}

std::size_t group_size_of(const json& groups, int id) { return group_of(groups, id).size(); }

bool tagged(const json& row, const std::string& tag) {
  for (const auto& t : row.value("algorithm", json::array()))
    if (t == tag) return true;
  return false;
}

// Sets one text column of a record to raw bytes (written in hex), which need
// not be UTF-8: old catalogues hold Latin-1.
void set_text_bytes(const std::filesystem::path& db, int recid, const std::string& column, const std::string& hex) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  const std::string sql = "UPDATE justinmetadata SET \"" + column + "\" = CAST(X'" + hex + "' AS TEXT) WHERE recid = " +
                          std::to_string(recid);
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  sqlite3_close(h);
}

constexpr const char* kUnprivilegedRun = "ORV_TEST_UNPRIVILEGED_RUN";

// Runs this one test again in a fresh process as an unprivileged user (root
// reads every folder, so rights can only be taken away from someone else).
// Returns the exit status, or -1 when rights cannot be dropped here.
int rerun_unprivileged() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::setenv(kUnprivilegedRun, "1", 1);
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    ::setenv("HOME", "/tmp", 1);
    char* argv[] = {const_cast<char*>("test_search"), const_cast<char*>(filter.c_str()), nullptr};
    ::execv("/proc/self/exe", argv);
    ::_exit(3);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 3) return WIFEXITED(status) ? -1 : 128;
  return WEXITSTATUS(status);
}

}  // namespace

// A copy whose file status cannot be read (a path longer than the system
// allows, a link loop, a folder that cannot be searched) ranks first by the
// Keep Order; the copy on disk must still be the one kept, and the other is
// neither kept in its place nor called missing.
TEST_F(SearchCommandTest, ACopyWhoseFileCannotBeCheckedIsNeverKeptOverOneOnDisk) {
  const bool unprivileged_run = std::getenv(kUnprivilegedRun) != nullptr;
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    bool needs_rights_taken;
    const char* reason;
  };
  const Case cases[] = {
      {"path too long", false, "Couldn’t check the file: the path is too long"},
      {"link loop", false, "Couldn’t check the file: its links loop"},
      {"unreadable folder", true, "Couldn’t check the file: no permission to read its folder"},
  };
  auto rules = json::array({{{"column", "Library"}, {"operator", "Contains"}, {"variable", "first"}}});
  int row = 0;
  for (const auto& c : cases) {
    if (c.needs_rights_taken ? root : unprivileged_run) continue;
    for (bool invalidpath : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (invalidpath ? ", missing-file check on" : ", missing-file check off"));
      const std::string folder = "case" + std::to_string(row++);
      std::filesystem::create_directories(dir / folder);
      const std::string real = file(folder + "/here/Rain.wav");
      std::string unreadable;
      if (std::string(c.name) == "path too long") {
        unreadable = (dir / folder / std::string(300, 'n') / "Rain.wav").string();
      } else if (std::string(c.name) == "link loop") {
        std::filesystem::create_symlink("loop", dir / folder / "loop");
        unreadable = (dir / folder / "loop" / "Rain.wav").string();
      } else {
        unreadable = file(folder + "/locked/Rain.wav");
        ::chmod((dir / folder / "locked").c_str(), 0);
      }
      // The real copy comes first in the catalogue, so the drive probe opens
      // it and looks no further; the Keep Order puts the other copy first.
      open_catalogue(json::array({
                         {{"recid", 1}, {"filepath", real}, {"Library", "second"}},
                         {{"recid", 2}, {"filepath", unreadable}, {"Library", "first"}},
                     }),
                     folder + ".sqlite");
      json groups = ok(call("search", {{"enabled", enabled_json({{"invalidpath", invalidpath}})},
                                       {"pref", pref_json({{"preservation_order", rules}})}}));
      ::chmod((dir / folder / "locked").c_str(), 0755);
      ASSERT_EQ(group_size_of(groups, 1), 2u);
      EXPECT_EQ(group_of(groups, 1)[0]["id"], 1);  // the copy on disk leads its group
      json kept = row_of(groups, 1), other = row_of(groups, 2);
      EXPECT_TRUE(tagged(kept, "Keep")) << kept.dump();
      EXPECT_TRUE(tagged(other, "Keep")) << other.dump();
      EXPECT_FALSE(tagged(other, "InvalidPath")) << other.dump();
      EXPECT_EQ(other.value("why", ""), c.reason);
    }
  }
  if (root && !unprivileged_run) {
    const int status = rerun_unprivileged();
    if (status == -1) GTEST_SKIP() << "cannot drop rights here";
    EXPECT_EQ(status, 0) << "the unreadable-folder case failed as an unprivileged user";
  }
}

// Match keys compare the bytes the catalogue holds: values that differ only
// in bytes that are not UTF-8 (Latin-1 text) are different values.
TEST_F(SearchCommandTest, MatchKeysCompareTheStoredBytes) {
  struct Case {
    const char* criterion;
    const char* column;
    const char* first_hex;   // Caf\xE9 and the like
    const char* second_hex;
    bool one_group;
  };
  const Case cases[] = {
      {"Description", "description", "436166E9", "436166E8", false},  // Café / Cafè in Latin-1
      {"Library", "Library", "4E69F16F", "4E69F36F", false},          // Niño / Nióo
      {"Library", "Library", "4E69F16F", "4E69F16F", true},           // the same bytes still match
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.criterion) + " " + c.first_hex + " / " + c.second_hex);
    const std::string name = "bytes" + std::to_string(row++) + ".sqlite";
    open_catalogue(json::array({
                       {{"recid", 1}, {"filepath", file("A/Rain.wav")}},
                       {{"recid", 2}, {"filepath", file("B/Wind.wav")}},
                   }),
                   name);
    set_text_bytes(dir / name, 1, c.column, c.first_hex);
    set_text_bytes(dir / name, 2, c.column, c.second_hex);
    json groups = ok(call("search", {{"enabled", enabled_json()}, {"pref", pref_json({{"match_criteria", json::array({c.criterion})}})}}));
    EXPECT_EQ(group_size_of(groups, 1), c.one_group ? 2u : 1u);
    if (std::string(c.column) == "description") {
      // Shown with the replacement character.
      EXPECT_EQ(row_of(groups, 1)["description"], "Caf\xEF\xBF\xBD");
    }
  }
}

// Empty or degenerate settings never mark unrelated records; a real tag still cuts.
TEST_F(SearchCommandTest, EmptyTagsAndTextsMarkNothing) {
  struct Case {
    const char* what;
    json enabled;
    json pref;
    std::vector<std::string> files;
    std::size_t largest_group;
    bool any_file_tag;
  };
  const Case cases[] = {
      {"empty AudioSuite tag", enabled_json(), pref_json({{"tags", json::array({"", "AS-"})}}), {"Door.wav", "Wind.wav"}, 1, false},
      {"tag at the start of names", enabled_json(), pref_json({{"tags", json::array({"AS-"})}}), {"AS-Door.wav", "AS-Wind.wav"}, 1,
       false},
      {"tag after some text", enabled_json(), pref_json({{"tags", json::array({"AS-"})}}), {"Door.wav", "Door AS-Verb.wav"}, 2, false},
      {"tag at the start and later", enabled_json(), pref_json({{"tags", json::array({"AS-"})}}), {"AS-Door.wav", "AS-Door AS-Verb.wav"},
       2, false},
      {"empty autoselect", enabled_json({{"basic", false}, {"filetags", true}}), pref_json({{"autoselects", json::array({""})}}),
       {"Door Slam.wav", "Wind.wav"}, 1, false},
      {"blank autoselect", enabled_json({{"basic", false}, {"filetags", true}}), pref_json({{"autoselects", json::array({" "})}}),
       {"Door Slam.wav", "Wind.wav"}, 1, false},
      {"autoselect with text", enabled_json({{"basic", false}, {"filetags", true}}),
       pref_json({{"autoselects", json::array({"", "Slam"})}}), {"Door Slam.wav", "Wind.wav"}, 1, true},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json records = json::array();
    int id = 1;
    for (const auto& f : c.files)
      records.push_back({{"recid", id++}, {"filepath", file("case" + std::to_string(row) + "/" + f)}});
    open_catalogue(records, "settings" + std::to_string(row++) + ".sqlite");
    json groups = ok(call("search", {{"enabled", c.enabled}, {"pref", c.pref}}));
    std::size_t largest = 0;
    int with_file_tag = 0;
    for (const auto& g : groups) {
      largest = std::max<std::size_t>(largest, g.size());
      for (const auto& r : g) with_file_tag += tagged(r, "FileTags");
    }
    EXPECT_EQ(largest, c.largest_group);
    EXPECT_EQ(with_file_tag, c.any_file_tag ? 1 : 0);
  }
}

// Reason texts read the values as the comparison read them, and show them
// with their surrounding blanks trimmed.
TEST_F(SearchCommandTest, ReasonTextsShowTheStoredValues) {
  struct Case {
    const char* keeper_value;
    const char* other_value;
    const char* keeper_why;
    const char* other_why;
  };
  const Case cases[] = {
      {"+8", " 9", "Rule 1: Largest Library (+8)", "Rule 1: Library unreadable (9)"},
      {"8", "007", "Rule 1: Largest Library (8)", "Rule 1: Lower Library (007 vs 8)"},
      {"2023-01-06", " 2023-01-05", "Rule 1: Largest Library (2023-01-06)",
       "Rule 1: Earlier Library (2023-01-05 vs 2023-01-06)"},
      {"5", "   ", "Rule 1: Largest Library (5)", "Rule 1: No Library"},
  };
  auto rules = json::array({{{"column", "Library"}, {"operator", "Largest"}, {"variable", ""}}});
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keeper_value) + " / " + c.other_value);
    open_catalogue(json::array({
                       {{"recid", 1}, {"filepath", file("A/Rain.wav")}, {"Library", c.other_value}},
                       {{"recid", 2}, {"filepath", file("B/Rain.wav")}, {"Library", c.keeper_value}},
                   }),
                   "values" + std::to_string(row++) + ".sqlite");
    json groups = ok(call("search", {{"enabled", enabled_json()}, {"pref", pref_json({{"preservation_order", rules}})}}));
    ASSERT_EQ(group_size_of(groups, 1), 2u);
    EXPECT_EQ(row_of(groups, 2)["why"], c.keeper_why);
    EXPECT_EQ(row_of(groups, 1)["why"], c.other_why);
  }
}

// The audio stages end to end on planted sound: similar copies and a clip
// grouped, a silent file and a dual-mono file tagged.
// The audio stages on planted files, searched through a catalogue and as
// folders (the folder search reads each file's details itself, through the
// codecs: it lists no MP3 file, which no codec of this build reads): a
// quieter copy with noise and an MP3 copy are Similar, a clip is found inside
// its long file, silence is Silent and matches nothing, a stereo file of one
// mono signal is dual mono.
TEST_F(SearchCommandTest, AudioSearchesFindPlantedCasesInACatalogueAndInFolders) {
  if (std::system("command -v sox >/dev/null && command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "no sox/ffmpeg";
  install_content_stages();
  const auto root = dir / "Planted";
  std::filesystem::create_directories(root / "Copies");
  const auto p = [&](const char* name) { return (root / name).string(); };
  for (const std::string& c :
       {"sox -R -n -r 48000 -b 16 -c 1 '" + p("Rain.wav") + "' synth 20 pinknoise tremolo 1.3 80",
        "ffmpeg -loglevel error -y -i '" + p("Rain.wav") + "' -b:a 192k '" + p("Copies/Rain copy.mp3") + "'",
        "sox -R -n -r 48000 -b 16 -c 1 '" + p("hiss.raw.wav") + "' synth 20 whitenoise vol 0.01",
        "sox -m -v 0.7079 '" + p("Rain.wav") + "' -v 1 '" + p("hiss.raw.wav") + "' '" + p("Copies/Rain quieter.wav") + "'",
        "rm '" + p("hiss.raw.wav") + "'",
        "sox '" + p("Rain.wav") + "' '" + p("Copies/Drop.wav") + "' trim 6 3",
        "sox -n -r 48000 -b 16 -c 1 '" + p("Room tone.wav") + "' trim 0 4",
        "sox -R -n -r 48000 -b 16 -c 1 '" + p("mono.raw.wav") + "' synth 8 brownnoise tremolo 2.9 90",
        "sox '" + p("mono.raw.wav") + "' -c 2 '" + p("Wind.wav") + "' remix 1 1",
        "rm '" + p("mono.raw.wav") + "'"})
    ASSERT_EQ(std::system(c.c_str()), 0) << c;
  open_catalogue(json::array({
      {{"recid", 1}, {"filepath", p("Rain.wav")}, {"duration", "0:20.000"}, {"channels", 1}, {"samplerate", 48000}},
      {{"recid", 2}, {"filepath", p("Copies/Rain copy.mp3")}, {"duration", "0:20.000"}, {"channels", 1}, {"samplerate", 48000}},
      {{"recid", 3}, {"filepath", p("Copies/Rain quieter.wav")}, {"duration", "0:20.000"}, {"channels", 1}, {"samplerate", 48000}},
      {{"recid", 4}, {"filepath", p("Copies/Drop.wav")}, {"duration", "0:03.000"}, {"channels", 1}, {"samplerate", 48000}},
      {{"recid", 5}, {"filepath", p("Room tone.wav")}, {"duration", "0:04.000"}, {"channels", 1}, {"samplerate", 48000}},
      {{"recid", 6}, {"filepath", p("Wind.wav")}, {"duration", "0:08.000"}, {"channels", 2}, {"samplerate", 48000}},
  }));
  const json enabled = enabled_json({{"basic", false}, {"waveform", true}, {"silent", true}, {"silent_db", -60.0},
                                     {"dual_mono", true}});
  const json prefs = pref_json({{"waveform_search_type", "Similar"}, {"similarity_threshold", 70}, {"subset_search", true}});
  for (const bool folders : {false, true}) {
    SCOPED_TRACE(folders ? "folder search" : "catalogue search");
    json args = {{"enabled", enabled}, {"pref", prefs}};
    if (folders) args["folders"] = {root.string()};
    json groups = ok(call("search", args));
    std::map<std::string, json> by_name;
    std::map<std::string, std::size_t> group_of;
    for (std::size_t g = 0; g < groups.size(); ++g)
      for (const auto& r : groups[g]) {
        by_name[r["filename"].get<std::string>()] = r["algorithm"];
        group_of[r["filename"].get<std::string>()] = g;
      }
    std::vector<std::string> copies = {"Rain quieter.wav", "Drop.wav"};
    if (!folders) copies.push_back("Rain copy.mp3");
    ASSERT_EQ(by_name.size(), copies.size() + 3) << groups.dump();
    for (const auto& copy : copies) {
      ASSERT_TRUE(group_of.count(copy)) << copy << groups.dump();
      EXPECT_EQ(group_of["Rain.wav"], group_of[copy]) << copy << groups.dump();
    }
    EXPECT_EQ(groups[group_of["Rain.wav"]].size(), copies.size() + 1) << groups.dump();
    const auto has = [&](const std::string& name, const char* tag) {
      for (const auto& t : by_name[name])
        if (t == tag) return true;
      return false;
    };
    EXPECT_TRUE(has("Rain.wav", "SimilarAudio") && has("Rain quieter.wav", "SimilarAudio")) << groups.dump();
    if (!folders) {
      EXPECT_TRUE(has("Rain copy.mp3", "SimilarAudio")) << groups.dump();
    }
    EXPECT_TRUE(has("Drop.wav", "Subset")) << groups.dump();
    EXPECT_TRUE(has("Room tone.wav", "Silent")) << groups.dump();
    EXPECT_FALSE(has("Room tone.wav", "Keep")) << groups.dump();
    EXPECT_NE(group_of["Room tone.wav"], group_of["Rain.wav"]) << groups.dump();
    EXPECT_TRUE(has("Wind.wav", "DualMono")) << groups.dump();
    EXPECT_FALSE(has("Rain.wav", "Silent") || has("Rain.wav", "DualMono")) << groups.dump();
  }
}

namespace {
// A second of a tone whose pitch depends on `seed`, the same on every channel.
void write_tone_wav(const std::string& path, int seed, std::uint16_t channels = 1) {
  write_wav(path, 48000, channels, 48000, [seed](std::uint32_t f) {
    return static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * (220.0 + 97.0 * seed) * f / 48000));
  });
}

// The form the page holds for a path that is not UTF-8, spelled out here:
// the readable text, a NUL, then every byte in lower-case hex.
std::string page_form(const std::string& readable, const std::string& bytes) {
  std::string out = readable;
  out.push_back('\0');
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}
}  // namespace

// Linux names are bytes: a folder named in Latin-1 holds sound like any other.
// Its files are found, read for their details and their audio, shown by
// their readable names and handed to the page in a form that keeps their
// bytes; that form, marked safe, keeps them out of the next search.
TEST_F(SearchCommandTest, FilesBelowAFolderNamedInLatin1AreSearchedLikeAnyOther) {
  install_content_stages();
  const std::string root = (dir / "Lib").string();
  const std::string cafe = root + "/Caf\xE9";                  // "Café" in Latin-1
  const std::string cafe_text = root + "/Caf\xEF\xBF\xBD";      // as shown
  write_tone_wav(cafe + "/Door.wav", 1);
  write_tone_wav(root + "/Plain/Door.wav", 1);
  write_tone_wav(cafe + "/Rain.wav", 2);
  write_tone_wav(cafe + "/Wind \xE9t\xE9.wav", 3, 2);  // the file's own name in Latin-1, dual mono
  const json enabled = enabled_json({{"basic", false}, {"waveform", true}, {"dual_mono", true}});

  // The Latin-1 folder itself, chosen in the file chooser.
  json groups = ok(call("search", {{"enabled", enabled}, {"pref", pref_json()}, {"folders", {page_form(cafe_text, cafe)}}}));
  std::map<std::string, json> rows;
  for (const auto& g : groups)
    for (const auto& r : g) rows[r["filename"].get<std::string>()] = r;
  ASSERT_EQ(rows.size(), 3u) << groups.dump();
  EXPECT_EQ(rows["Door.wav"]["path"], cafe_text);
  EXPECT_EQ(rows["Door.wav"]["filepath"], page_form(cafe_text + "/Door.wav", cafe + "/Door.wav"));
  const std::string wind_text = "Wind \xEF\xBF\xBDt\xEF\xBF\xBD.wav";
  ASSERT_TRUE(rows.count(wind_text)) << groups.dump();
  EXPECT_EQ(rows[wind_text]["filepath"], page_form(cafe_text + "/" + wind_text, cafe + "/Wind \xE9t\xE9.wav"));
  EXPECT_EQ(rows[wind_text]["channels"], 2);
  EXPECT_NE(std::find(rows[wind_text]["algorithm"].begin(), rows[wind_text]["algorithm"].end(), "DualMono"),
            rows[wind_text]["algorithm"].end())
      << groups.dump();

  // From above: the same sound in a plain folder is an exact copy.
  groups = ok(call("search", {{"enabled", enabled}, {"pref", pref_json()}, {"folders", {root}}}));
  const json* doors = nullptr;
  for (const auto& g : groups)
    if (g.size() == 2) doors = &g;
  ASSERT_NE(doors, nullptr) << groups.dump();
  std::set<std::string> folders_of_doors;
  for (const auto& r : *doors) {
    EXPECT_EQ(r["filename"], "Door.wav");
    EXPECT_NE(std::find(r["algorithm"].begin(), r["algorithm"].end(), "Waveforms"), r["algorithm"].end());
    folders_of_doors.insert(r["path"].get<std::string>());
    EXPECT_EQ(r.contains("filepath"), r["path"] == cafe_text) << r.dump();
  }
  EXPECT_EQ(folders_of_doors, (std::set<std::string>{cafe_text, root + "/Plain"}));

  // The Latin-1 folder marked safe, in the form the page holds.
  groups = ok(call("search", {{"enabled", enabled},
                              {"pref", pref_json({{"safe_folders", {page_form(cafe_text, cafe)}}})},
                              {"folders", {root}}}));
  std::size_t count = 0;
  for (const auto& g : groups)
    for (const auto& r : g) {
      ++count;
      EXPECT_EQ(r["path"], root + "/Plain");
    }
  EXPECT_EQ(count, 1u) << groups.dump();
}
