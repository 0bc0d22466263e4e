// The app tools' own work and their requests to the window, and the listing
// and comparison of catalogues.
#include <gtest/gtest.h>

#include "database/cancel_request.h"
#include "mcp/tools/database_listing.h"
#include "mcp/tools/mcp_fixtures.h"
#include "mcp/tools/tool_dispatch.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::mcp;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Lets a test tell work a tool does itself from work it asks of the window: the callbacks only
// count, and the scripted window records its requests. The callbacks capture this and env holds
// the address of state, so an Env must stay where it was built; a copy would still count into the
// old one.
struct Env {
  test::ScriptedWindow window;
  database::SharedAppState state;
  int shown = 0, quits = 0, dropped = 0;
  ToolEnv env;
  Env() {
    env.state = &state;
    env.ask = window.ask();
    env.show_main_window = [this] { ++shown; };
    env.drop_arriving_answer = [this] { ++dropped; };
    env.quit_soon = [this] { ++quits; };
    env.help = [](const std::optional<std::string>& topic) { return json(topic.value_or("sections")); };
    env.list_databases = [](const ToolEnv&, bool drives) { return json{{"drives", drives}}; };
  }
  // An unknown name marks the test as failed but doesn't stop it. The failed outcome put in its
  // place lets the caller read a ToolOutcome without touching an empty optional.
  ToolOutcome call(std::string_view name, const json& args = json::object()) {
    auto out = run_tool(env, name, args);
    EXPECT_TRUE(out.has_value()) << name;
    return out.value_or(ToolOutcome::fail("not an app tool"));
  }
};

// Rows as (filepath, filename, duration, library).
fs::path catalogue(const fs::path& file, const std::vector<std::array<const char*, 4>>& rows, bool library = true) {
  // A null filename or library becomes SQL NULL; filepath and duration go to sql_text unchecked,
  // so they must not be null. With library false the table has no Library column at all and the
  // fourth value is ignored, which is a different case from a column full of NULLs.
  std::string sql = std::string("CREATE TABLE justinmetadata (recid INTEGER PRIMARY KEY, filepath TEXT, filename TEXT, "
                                "duration TEXT") +
                    (library ? ", Library TEXT);" : ");") + "BEGIN;";
  for (const auto& r : rows) {
    sql += "INSERT INTO justinmetadata (filepath, filename, duration" + std::string(library ? ", Library" : "") +
           ") VALUES (" + test::sql_text(r[0]) + "," + (r[1] ? test::sql_text(r[1]) : "NULL") + "," +
           test::sql_text(r[2]) + (library ? "," + (r[3] ? test::sql_text(r[3]) : std::string("NULL")) : "") + ");";
  }
  // All inserts run in one transaction, opened by the BEGIN after the table. With no rows this
  // still leaves a valid, empty catalogue.
  test::run_sql(file, sql + "COMMIT;");
  return file;
}

}  // namespace

// A name that differs by letter case, a trailing space or a hyphen gives no outcome at all, not a
// failed one, so the caller can tell an unknown tool from a tool that refused.
TEST(AppTools, NamesAreExact) {
  Env e;
  for (const char* name : {"Run_search", "run_search ", "GET_SETTINGS", "library-profile", ""})
    EXPECT_FALSE(run_tool(e.env, name, json::object()).has_value()) << name;
  EXPECT_TRUE(e.window.asked.empty());
}

TEST(AppTools, ForwardedRequestsAndTheirTimeouts) {
  Env e;
  // No answer: the long tools report that the window goes on, the others fail.
  auto run = e.call("run_search", {{"type", "duplicates"}});
  // Nothing is scripted for run_search yet, so this is the timeout path. It counts as success with
  // finished false, because the search may well go on in the window after the tool stops waiting.
  ASSERT_FALSE(run.failed());
  EXPECT_EQ(run.value["still_running"], true);
  EXPECT_EQ(run.value["finished"], false);
  EXPECT_EQ(e.window.asked.back().second, json({{"type", "duplicates"}}));
  // The wait differs by tool: 50 seconds here, 30 for search_progress and 120 for open_database
  // below.
  EXPECT_EQ(e.window.waits.back(), std::chrono::seconds(50));
  EXPECT_EQ(e.call("update_results").value["updated"], false);
  EXPECT_EQ(e.call("metadata_find").value["still_running"], true);
  EXPECT_EQ(e.call("offer_1x_cleanup").value["waiting_for_user"], true);
  auto results = e.call("get_results", {{"limit", 5}});
  ASSERT_TRUE(results.failed());
  EXPECT_EQ(*results.error, "Orvane's window didn't answer in time");

  // Tools without arguments send {} whatever they are given.
  e.window.answers["search_progress"] = [](const json&) { return ToolOutcome::ok({{"running", false}}); };
  auto progress = e.call("search_progress", {{"junk", 1}});
  EXPECT_EQ(progress.value, json({{"running", false}}));
  EXPECT_EQ(e.window.asked.back().second, json::object());
  EXPECT_EQ(e.window.waits.back(), std::chrono::seconds(30));

  // The window's refusal is the tool's error, as it came.
  e.window.answers["run_search"] = [](const json&) { return ToolOutcome::fail("Error: A search is already running"); };
  auto refused = e.call("run_search", {{"type", "duplicates"}});
  ASSERT_TRUE(refused.failed());
  EXPECT_EQ(*refused.error, "Error: A search is already running");
}

TEST(AppTools, OpenDatabaseTakesAPathAsAPath) {
  test::TempDir dir;
  Env e;
  e.window.answers["open_database"] = [](const json& p) { return ToolOutcome::ok({{"opened", p["url"]}}); };
  // Four ways to give no usable file: no path, a path that isn't text, a folder, and a file that
  // doesn't exist. The first two count as an empty path, so their message ends right after "at ".
  for (json args : {json::object(), json{{"path", 42}}, json{{"path", dir.path().string()}},
                    json{{"path", (dir / "none.sqlite").string()}}}) {
    auto out = e.call("open_database", args);
    ASSERT_TRUE(out.failed());
    std::string given = args.contains("path") && args["path"].is_string() ? args["path"].get<std::string>() : "";
    EXPECT_EQ(*out.error, "No database file at " + given);
  }
  // The path is checked before the window is involved, so a bad one costs no wait.
  EXPECT_TRUE(e.window.asked.empty());
  auto odd = dir / "What?#1.sqlite";
  // The content is deliberately no database: the tool checks only that a file is there and leaves
  // opening it to the window.
  test::write_file(odd, "not even sqlite");
  auto out = e.call("open_database", {{"path", odd.string()}});
  ASSERT_FALSE(out.failed());
  EXPECT_EQ(e.window.asked.back().second, json({{"url", "sqlite://" + odd.string()}}));
  EXPECT_EQ(e.window.waits.back(), std::chrono::seconds(120));
}

TEST(AppTools, CancelOpenQuitHelpAndListing) {
  Env e;
  // Kept before the call, so that the check below looks at the flag the open database had when the
  // cancel came in.
  auto flag = e.state.lock()->db.cancel;
  // This flag is shared by the whole process. Clearing it here keeps an earlier true from passing
  // the test, and clearing it again after the checks keeps later tests from starting cancelled.
  database::CANCEL_REQUESTED.store(false);
  EXPECT_EQ(e.call("cancel_search").value, json({{"cancelled", true}}));
  EXPECT_TRUE(database::CANCEL_REQUESTED.load());
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(e.dropped, 1);  // and an answer still arriving at the page is dropped
  database::CANCEL_REQUESTED.store(false);
  EXPECT_TRUE(e.window.asked.empty());

  EXPECT_EQ(e.call("open_app").value, json({{"open", true}}));
  EXPECT_EQ(e.shown, 1);

  e.window.answers["quit_app"] = [](const json&) {
    return ToolOutcome::fail("Error: A search or processing is running: wait for it to finish (or cancel the search) "
                             "before quitting");
  };
  EXPECT_TRUE(e.call("quit_app").failed());
  // A refusal by the window must leave quit_soon uncalled; the count goes up only after the window
  // has agreed.
  EXPECT_EQ(e.quits, 0);
  e.window.answers["quit_app"] = [](const json&) { return ToolOutcome::ok({{"ok", true}}); };
  EXPECT_EQ(e.call("quit_app").value["quit"], true);
  EXPECT_EQ(e.quits, 1);

  EXPECT_EQ(e.call("help", {{"topic", "Always Safe"}}).value, "Always Safe");
  // A topic that isn't text is treated as if none was given, so the help callback falls back to
  // its default.
  EXPECT_EQ(e.call("help", {{"topic", 3}}).value, "sections");
  // Only a real true turns the drive search on; the text "yes" counts as false.
  EXPECT_EQ(e.call("list_databases", {{"search_drives", "yes"}}).value, json({{"drives", false}}));
  EXPECT_EQ(e.call("list_databases", {{"search_drives", true}}).value, json({{"drives", true}}));
}

TEST(DatabaseListing, ScanDepthNamesAndLimit) {
  test::TempDir dir;
  auto touch = [&](const fs::path& rel) {
    fs::create_directories((dir / rel).parent_path());
    test::write_file(dir / rel, "");
  };
  // Two of these seven are to be found. The upper-case extension counts; the "._" file, the two
  // system folders and the text file don't. Three.sqlite lies three folders below Vol and is just
  // within depth 3, Four.sqlite lies four below and is out.
  for (const char* rel : {"Vol/MAIN.SQLITE", "Vol/._Main.sqlite", "Vol/a/b/c/Three.sqlite", "Vol/a/b/c/d/Four.sqlite",
                          "Vol/$RECYCLE.BIN/Gone.sqlite", "Vol/System Volume Information/Sys.sqlite", "Vol/notes.txt"})
    touch(rel);
  // The link has a matching name but must not be listed, or the same catalogue would show up
  // twice.
  fs::create_symlink(dir / "Vol/MAIN.SQLITE", dir / "Vol/Link.sqlite");
  std::vector<fs::path> found;
  scan_for_databases(dir / "Vol", 3, found);
  std::vector<std::string> names;
  for (auto& p : found) names.push_back(p.filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"MAIN.SQLITE", "Three.sqlite"}));
  found.clear();
  // Depth 0 still reads the folder itself, so MAIN.SQLITE is found, but no subfolder is entered.
  scan_for_databases(dir / "Vol", 0, found);
  EXPECT_EQ(found.size(), 1u);
  // The limit of 200 counts what the vector already holds, so several scans into one vector share
  // it. Here it is full from the start and nothing is added.
  found.assign(200, fs::path("x"));
  scan_for_databases(dir / "Vol", 3, found);
  EXPECT_EQ(found.size(), 200u);
}

TEST(DatabaseListing, StatsAndTheListing) {
  test::TempDir dir;
  auto folder = dir / "Databases";
  fs::create_directories(folder);
  auto main = catalogue(folder / "Main.sqlite", {{"/a/Door.wav", "Door.wav", "0:01", "L"}});
  test::write_file(folder / "Broken.sqlite", std::string(1'250'000, 'x'));
  test::write_file(folder / "orvan.sqlite", "");
  auto stats = database_stats(main);
  EXPECT_EQ(stats["is_soundminer_database"], true);
  EXPECT_EQ(stats["records"], 1);
  EXPECT_EQ(stats["name"], "Main.sqlite");
  EXPECT_TRUE(stats["modified"].is_string());
  EXPECT_EQ(stats["modified"].get<std::string>().size(), 16u);
  auto broken = database_stats(folder / "Broken.sqlite");
  EXPECT_EQ(broken["is_soundminer_database"], false);
  // A file that can't be read as a catalogue has null records, which keeps it apart from an empty
  // catalogue with 0.
  EXPECT_EQ(broken["records"], nullptr);
  // Sizes are in millions of bytes with one decimal: 1,250,000 is 1.25 and rounds up to 1.3.
  // Dividing by 1,048,576 would give 1.2.
  EXPECT_EQ(broken["size_mb"], 1.3);
  test::write_file(dir / "small", std::string(1'234'567, 'x'));
  EXPECT_EQ(database_stats(dir / "small")["size_mb"], 1.2);

  fs::create_directories(dir / "Drive/Lib");
  catalogue(dir / "Drive/Lib/Other.sqlite", {});
  test::write_file(dir / "Drive/Lib/NotOne.sqlite", "x");
  test::ScriptedWindow window;
  window.answers["recent_databases"] = [](const json&) { return ToolOutcome::ok({{{"name", "Main"}, {"path", "/x"}}}); };
  // The listing gets by without an application state; it needs only the window, for the recent
  // databases.
  ToolEnv env{nullptr, window.ask()};
  ListDatabasesOptions o;
  o.soundminer_folder = folder;
  auto plain = list_databases(env, o);
  EXPECT_FALSE(plain.contains("on_drives"));
  EXPECT_EQ(plain["recent"][0]["name"], "Main");
  EXPECT_EQ(plain["soundminer_folder"].size(), 2u);  // Main and Broken; orvan.sqlite is ours
  o.search_drives = true;
  // The Soundminer folder is given as a drive too, so the drive scan meets Main.sqlite a second
  // time.
  o.drives = {dir / "Drive", folder};
  // With no answer from the window the recent list is empty and the rest of the listing still
  // comes.
  window.answers.clear();
  auto with_drives = list_databases(env, o);
  EXPECT_EQ(with_drives["recent"], json::array());
  ASSERT_EQ(with_drives["on_drives"].size(), 1u);  // Main is listed once; NotOne isn't a catalogue
  EXPECT_EQ(with_drives["on_drives"][0]["name"], "Other.sqlite");
}

TEST(DatabaseListing, CompareCatalogues) {
  test::TempDir dir;
  std::vector<std::array<const char*, 4>> a_rows, b_rows;
  std::vector<std::string> names;
  // The rows keep only c_str() pointers into these strings, so names must be complete before the
  // first pointer is taken and must outlive the catalogues being written. Growing the vector later
  // could move the strings and leave the pointers dangling.
  for (int i = 0; i < 120; ++i) names.push_back("S" + std::to_string(i) + ".wav");
  for (int i = 0; i < 100; ++i) a_rows.push_back({"/a/x.wav", names[i].c_str(), "0:01", "Pro"});
  // B holds all 100 names of A and 20 more. Its paths differ from A's, and only its first three
  // rows share A's library.
  for (int i = 0; i < 120; ++i) b_rows.push_back({"/b/x.wav", names[i].c_str(), "0:01", i < 3 ? "Pro" : "Home"});
  auto a = catalogue(dir / "A.sqlite", a_rows);
  auto b = catalogue(dir / "B.sqlite", b_rows, true);
  // Names that are easy to merge by mistake: one with a second dot, one without an extension, and
  // a NULL. All four rows must still count as distinct sounds.
  auto c = catalogue(dir / "C.sqlite",
                     {{"/a/x.wav", "DOOR.aif", "0:01", nullptr}, {"/a/x.wav", "Door.L.wav", "0:01", nullptr},
                      {"/c/y", "NoDot", "0:02", nullptr}, {"/c/z", nullptr, "0:02", nullptr}},
                     false);

  // None, one and thirteen paths lie just outside the accepted range of 2 to 12.
  for (json args : {json::object(), json{{"paths", {a.string()}}}, json{{"paths", std::vector<std::string>(13, a.string())}}}) {
    auto out = compare_databases(args);
    ASSERT_TRUE(out.failed());
    EXPECT_EQ(*out.error, "Give 2 to 12 database paths");
  }
  auto missing = compare_databases({{"paths", {a.string(), (dir / "none.sqlite").string()}}});
  ASSERT_TRUE(missing.failed());
  EXPECT_TRUE(missing.error->starts_with("Couldn't read " + (dir / "none.sqlite").string() + ": ")) << *missing.error;

  // The 7 is skipped because it isn't text, which leaves three databases and so three pairs, in
  // the order A-B, A-C, B-C.
  auto out = compare_databases({{"paths", {a.string(), 7, b.string(), c.string()}}});
  ASSERT_FALSE(out.failed()) << *out.error;
  const auto& v = out.value;
  ASSERT_EQ(v["databases"].size(), 3u);
  EXPECT_EQ(v["databases"][0], json::parse(R"({"distinct_sounds":100,"name":"A.sqlite","records":100,
                                              "top_libraries":[{"library":"Pro","records":100}]})"));
  EXPECT_EQ(v["databases"][2]["distinct_sounds"], 4);
  EXPECT_EQ(v["databases"][2]["top_libraries"], json::array());
  ASSERT_EQ(v["pairs"].size(), 3u);
  const auto& ab = v["pairs"][0];
  EXPECT_EQ(ab["databases"], json({"A.sqlite", "B.sqlite"}));
  EXPECT_EQ(ab["same_sounds"], 100);
  EXPECT_EQ(ab["same_files"], 0);
  EXPECT_EQ(ab["percent_of_first_in_second"], 100.0);
  // 100 shared sounds out of B's 120 are 83.33 percent, shown with one decimal. That is too little
  // for B to be named under mostly_contained, so only A appears there.
  EXPECT_EQ(ab["percent_of_second_in_first"], 83.3);
  EXPECT_EQ(ab["shared_libraries"], json({"Pro"}));
  EXPECT_EQ(v["mostly_contained"], json({"A.sqlite is 100% contained in B.sqlite"}));
  const auto& ac = v["pairs"][1];
  EXPECT_EQ(ac["same_files"], 1);  // /a/x.wav, however often it occurs
  // Files are compared by path and sounds by name, so a shared path with different names counts
  // for the one and not for the other.
  EXPECT_EQ(ac["same_sounds"], 0);
  EXPECT_EQ(ac["shared_libraries"], json::array());
}

TEST(DatabaseListing, NinetyPercentCountsAsContained) {
  test::TempDir dir;
  std::vector<std::array<const char*, 4>> a_rows, b_rows;
  const char* names[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  // Nine of A's ten names are in B, exactly 90 percent, and all nine of B's are in A. The limit is
  // inclusive, so each direction gets its own line.
  for (int i = 0; i < 10; ++i) a_rows.push_back({"/p", names[i], "1", nullptr});
  for (int i = 0; i < 9; ++i) b_rows.push_back({"/q", names[i], "1", nullptr});
  auto out = compare_databases({{"paths", {catalogue(dir / "A.sqlite", a_rows).string(),
                                           catalogue(dir / "B.sqlite", b_rows).string()}}});
  ASSERT_FALSE(out.failed());
  EXPECT_EQ(out.value["mostly_contained"],
            json({"A.sqlite is 90% contained in B.sqlite", "B.sqlite is 100% contained in A.sqlite"}));
}
