// The back-end data tools on small catalogues: the library profile, the
// extra columns of the last search, the differences between copies and the
// Keep Order preview, groups and proposal.
#include <gtest/gtest.h>

#include "mcp/tools/duplicate_differences.h"
#include "mcp/tools/extra_columns.h"
#include "mcp/tools/keep_order_preview.h"
#include "mcp/tools/library_profile.h"
#include "mcp/tools/mcp_fixtures.h"
#include "mcp/tools/tool_dispatch.h"
#include "platform/volumes.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::mcp;
using nlohmann::json;
using test::copy_of;
using test::Row;

namespace {

// What a tool that needs the last search answers before there is one.
constexpr std::string_view kNoSearchYet =
    "No duplicate groups to work with: run a Duplicates or Similarity search in Orvane first (and search "
    "again after processing records).";

// Each row is id, path, Library, Category and Designer. Rows that follow each other in pairs are
// copies of one sound, and searched() relies on that order. The expected counts below come
// straight from these values: Pro four times, Home once and one row without a library, so a
// changed row changes many tests.
const std::vector<Row> kRows = {
    {1, "/Volumes/SFX/Lib/Doors/Door.wav", "Pro", "DOORS", "Ann"},
    {2, "/Volumes/Backup/Old/Doors/Door.wav", "", "DOORS", "Bob"},
    {3, "/Users/me/Sounds/Wind.wav", "Pro", "WIND", "Ann"},
    {4, "/Volumes/SFX/Lib/Wind/Wind.wav", "Home", "WIND", "Ann"},
    {5, "/Volumes/SFX/Lib/Rain/Rain.wav", "Pro", "RAIN", "Cy"},
    {6, "/Volumes/Backup/Old/Rain/Rain.wav", "Pro", "RAIN", "Cy"},
};

// The drives of the rows (/Volumes/SFX, /Volumes/Backup) are connected.
struct ConnectedDrives {
  test::TempDir root;
  // Drive checks are redirected into a temporary folder, and the mount table reader returns
  // nothing, so the machine's real drives can't affect the result. The cache is cleared last, or
  // answers from before the redirection would still be used. These settings hold for the whole
  // process, so a second instance takes over from the first.
  ConnectedDrives() {
    std::filesystem::create_directories(root / "Volumes/SFX");
    std::filesystem::create_directories(root / "Volumes/Backup");
    platform::set_volume_probe_prefix_for_testing(root.path());
    platform::set_mount_table_reader_for_testing([] { return std::optional<platform::MountTable>(); });
    platform::clear_volume_cache_for_testing();
  }
  // The redirection is undone before root, a member, deletes its folder. The cache is cleared as
  // well, or later tests would still see these drives as connected.
  ~ConnectedDrives() {
    platform::set_volume_probe_prefix_for_testing(std::nullopt);
    platform::set_mount_table_reader_for_testing(nullptr);
    platform::clear_volume_cache_for_testing();
  }
};

// A catalogue on disk, the state that has it open and a scripted window, tied together for
// run_tool. env keeps a bare pointer to the state, so the shared pointer beside it must live as
// long as env is used.
struct Fixture {
  ConnectedDrives drives;
  test::TempDir dir;
  std::shared_ptr<database::SharedAppState> state;
  test::ScriptedWindow window;
  ToolEnv env;

  explicit Fixture(const std::vector<Row>& rows = kRows) {
    state = test::state_with(test::make_tool_catalogue(dir / "Main.sqlite", rows));
    env = ToolEnv{state.get(), window.ask()};
  }
  // Three groups of two: doors (1, 2), wind (3, 4), rain (5, 6).
  void searched(std::vector<records::PreservationLogic> order = {}) {
    // The groups come from kRows, not from the rows given to the constructor, so this suits only a
    // fixture with the default rows. An order left empty means the search ran without Keep Order
    // rules.
    records::RecordGroups groups;
    for (std::size_t i = 0; i + 1 < kRows.size(); i += 2)
      groups.push_back({copy_of(kRows[i].id, kRows[i].path), copy_of(kRows[i + 1].id, kRows[i + 1].path)});
    test::set_last_search(*state, std::move(groups), std::move(order));
  }
  void window_keep_order(json rules) {
    // The rules are captured by value because the window answers long after this function has
    // returned.
    window.answers["settings"] = [rules](const json&) { return ToolOutcome::ok({{"preservation_order", rules}}); };
  }
  // The outcome is taken without a check, so the name must be one that run_tool knows.
  ToolOutcome call(std::string_view name, const json& args) { return *run_tool(env, name, args); }
};

json rule_json(const char* column, const char* op, const char* variable = "") {
  return {{"column", column}, {"operator", op}, {"variable", variable}};
}

}  // namespace

TEST(LibraryProfile, FiguresOfTheOpenCatalogue) {
  Fixture f;
  // Column names are matched exactly here, so "library" is reported as missing although Library
  // exists. The repeated Library is answered once, and the name with a quote mark in it shows that
  // names are quoted properly in the SQL.
  auto out = f.call("library_profile", {{"columns", {"Library", "library", "Nope", "Library", "Odd\"Name"}}});
  ASSERT_FALSE(out.failed()) << *out.error;
  const auto& v = out.value;
  EXPECT_EQ(v["database"], "Main");
  EXPECT_EQ(v["records"], 6);
  EXPECT_EQ(v["not_in_this_database"], json({"library", "Nope"}));
  ASSERT_EQ(v["columns"].size(), 2u);
  const auto& lib = v["columns"][0];
  EXPECT_EQ(lib["column"], "Library");
  EXPECT_EQ(lib["filled_percent"], 83.3);  // 5 of 6
  EXPECT_EQ(lib["distinct_values"], 2);    // NULL is not a value; "" is no row here
  EXPECT_EQ(lib["common_values"], json::parse(R"([{"count":4,"value":"Pro"},{"count":1,"value":"Home"}])"));
  EXPECT_EQ(v["columns"][1]["column"], "Odd\"Name");
  EXPECT_EQ(v["columns"][1]["filled_percent"], 100.0);
  // Rows 1, 4 and 5 are on SFX, 2 and 6 on Backup. Row 3 isn't under /Volumes and so counts for
  // the startup disk.
  EXPECT_EQ(v["drives"], json::parse(R"([{"count":3,"name":"SFX"},{"count":2,"name":"Backup"},
                                        {"count":1,"name":"Startup disk"}])"));
  EXPECT_EQ(v["top_folders"].size(), 6u);
  // All six folders count 1, so this fixes which of equals comes first: /Users/me, although its
  // row is the third. The name is also cut short, as the file itself lies in /Users/me/Sounds.
  EXPECT_EQ(v["top_folders"][0], json::parse(R"({"count":1,"name":"/Users/me"})"));
}

TEST(LibraryProfile, DefaultColumnsEmptyTableAndNoDatabase) {
  Fixture f(std::vector<Row>{});
  auto out = f.call("library_profile", json::object());
  ASSERT_FALSE(out.failed());
  // No records must give 0.0 percent and empty lists, not a division by zero.
  EXPECT_EQ(out.value["records"], 0);
  // Library, Category and Designer; names are exact (samplerate isn't SampleRate).
  ASSERT_EQ(out.value["columns"].size(), 3u);
  EXPECT_EQ(out.value["columns"][0], json::parse(R"({"column":"Library","common_values":[],"distinct_values":0,
                                                     "filled_percent":0.0})"));
  // Without a columns argument 16 names are looked up: the three found above and these 13.
  EXPECT_EQ(out.value["not_in_this_database"].size(), 13u);
  EXPECT_EQ(out.value["drives"], json::array());

  database::SharedAppState nothing;
  // The window function is empty, so the refusal must come before anything is asked of the window.
  ToolEnv env{&nothing, nullptr};
  auto refused = *run_tool(env, "library_profile", json::object());
  ASSERT_TRUE(refused.failed());
  EXPECT_EQ(*refused.error, "No database is open in Orvane");
}

TEST(ExtraColumns, FetchedIntoAPrivateCopyInBatches) {
  std::vector<Row> rows;
  records::RecordGroups groups;
  // An even id closes a group with the id before it: at id 2, rows[0] and rows[1] are the two
  // copies. The odd total leaves 1001 for a group of its own, which shows that the last records
  // aren't lost when the reading is split up.
  for (std::uint64_t id = 1; id <= 1001; ++id) {
    rows.push_back({id, "/x/" + std::to_string(id) + ".wav", id == 7 ? "" : "L" + std::to_string(id), "C", "D"});
    if (id % 2 == 0) groups.push_back({copy_of(id - 1, rows[id - 2].path), copy_of(id, rows[id - 1].path)});
  }
  groups.push_back({copy_of(1001, rows.back().path)});
  test::TempDir dir;
  auto state = test::state_with(test::make_tool_catalogue(dir / "Big.sqlite", rows));
  // Record 9 gets a real NULL while record 7 was given an empty text. Both must arrive as an empty
  // value.
  test::run_sql(dir / "Big.sqlite", "UPDATE justinmetadata SET Library = NULL WHERE recid = 9");
  // Category is marked as already read by the search, though the copies carry no value for it.
  // Reading it again would therefore show up as a value in the check below.
  test::set_last_search(*state, groups, {}, {"Category"});
  auto shared = std::get<LastSearchPtr>(require_last_search(*state));

  // The list mixes a column to fetch, a repeat, a wrong letter case, one already read and one that
  // doesn't exist. Only Library is to be fetched, and the others must not make the call fail.
  auto loaded = load_missing_columns(*state, {"Library", "library", "Category", "Nope", "Library"}, *shared);
  ASSERT_EQ(error_of(loaded), nullptr);
  const auto& copy = std::get<search::LastSearch>(loaded);
  std::map<std::uint64_t, std::string> seen;
  for_each_last_search_record(copy, [&](const records::FileRecord& r) {
    seen[r.id] = std::string(r.column_values.find("Library").value_or("<none>"));
    EXPECT_FALSE(r.column_values.contains("Category"));  // the search read it already
  });
  EXPECT_EQ(seen.size(), 1001u);
  EXPECT_EQ(seen[1], "L1");
  EXPECT_EQ(seen[7], "");
  EXPECT_EQ(seen[9], "");
  EXPECT_EQ(seen[1001], "L1001");
  // The copy notes what it has fetched, so its list of read columns stays in step with the values
  // in its records.
  EXPECT_TRUE(copy.searched_columns->contains("Library"));
  EXPECT_FALSE(shared->searched_columns->contains("Library"));  // the shared search is untouched

  // A folder search has nothing to fetch.
  search::LastSearch folder = *shared;
  folder.searched_columns.reset();
  auto plain = load_missing_columns(*state, {"Library"}, folder);
  ASSERT_EQ(error_of(plain), nullptr);
  EXPECT_FALSE(std::get<search::LastSearch>(plain).searched_columns);
}

TEST(DuplicateDifferences, ColumnsThatDifferInsideGroups) {
  Fixture f;
  f.searched();
  // The columns asked for are added to a fixed set, so Drive, Library, Filename and Category are
  // reported too. Nope isn't in the database and is left out without an error.
  auto out = f.call("duplicate_differences", {{"columns", {"Designer", "Duration", "Nope"}}});
  ASSERT_FALSE(out.failed()) << *out.error;
  const auto& v = out.value;
  EXPECT_EQ(v["groups"], 3);
  std::map<std::string, json> by_name;
  std::vector<std::string> order;
  for (const auto& d : v["differences"]) {
    by_name[d["column"]] = d;
    order.push_back(d["column"]);
  }
  EXPECT_EQ(by_name["Drive"]["groups_differing"], 3);
  EXPECT_EQ(by_name["Drive"]["percent"], 100.0);
  // The example comes from the first group that differs, in the order of its copies: the doors, on
  // SFX and Backup.
  EXPECT_EQ(by_name["Drive"]["example_values"], json({"SFX", "Backup"}));
  EXPECT_EQ(by_name["Designer"]["groups_differing"], 1);
  EXPECT_EQ(by_name["Designer"]["percent"], 33.3);
  EXPECT_EQ(by_name["Library"]["groups_differing"], 2);
  // The library differs for the doors (Pro and empty) and the wind (Pro and Home). Two of three is
  // 66.67 percent, shown as 66.6: the figure is cut after one decimal, not rounded.
  EXPECT_EQ(by_name["Library"]["percent"], 66.6);
  EXPECT_EQ(by_name["Filename"]["groups_differing"], 0);
  // A column that doesn't differ anywhere has null for its example, not an empty list.
  EXPECT_EQ(by_name["Filename"]["example_values"], nullptr);
  EXPECT_EQ(std::count(order.begin(), order.end(), "Duration"), 1);
  EXPECT_FALSE(by_name.contains("Nope"));
  EXPECT_EQ(order.front(), "Drive");  // sorted by groups differing, stable
  EXPECT_EQ(by_name["Category"]["groups_differing"], 0);

  database::SharedAppState nothing;
  auto refused = *run_tool(ToolEnv{&nothing, nullptr}, "duplicate_differences", json::object());
  ASSERT_TRUE(refused.failed());
  EXPECT_EQ(*refused.error, kNoSearchYet);
}

TEST(DuplicateDifferences, LetterCaseAndLongExamples) {
  // The two texts differ only in their 121st character, just behind the point where examples are
  // cut.
  std::string long_a = std::string(120, 'x') + "A", long_b = std::string(120, 'x') + "B";
  Fixture f;
  test::set_last_search(*f.state,
                        {{copy_of(1, "/a/1.wav", {{"Category", "Door"}, {"Designer", long_a}}),
                          copy_of(2, "/a/2.wav", {{"Category", "door"}, {"Designer", long_b}})}},
                        {}, {"Category", "Designer"});
  auto out = f.call("duplicate_differences", json::object());
  ASSERT_FALSE(out.failed());
  for (const auto& d : out.value["differences"]) {
    if (d["column"] == "Category") {
      // A difference in letter case alone counts as a difference, and both spellings are shown.
      EXPECT_EQ(d["example_values"], json({"Door", "door"}));
    }
    if (d["column"] == "Designer") {
      // The full values are compared, so the column still differs, but after cutting to 120
      // characters both look alike and one example is left.
      EXPECT_EQ(d["example_values"], json({std::string(120, 'x') + "\u2026"}));
    }
  }
}

TEST(KeepOrderPreview, LabelsAndRuleDescriptions) {
  // The label is read from the kept copy's why text; copy_of marks its record as kept, so one
  // record is enough for a group.
  auto kept_with = [](std::string why) {
    auto r = copy_of(1, "/a.wav");
    r.why = std::move(why);
    return records::RecordGroup{r};
  };
  // The label is the part before the colon, so groups decided by one rule are counted together
  // whatever the values were. Text without a colon ends at the middle dot, if there is one.
  EXPECT_EQ(decided_by_label(kept_with("Rule 2: Largest SampleRate (96000) \u00b7 more")), "Rule 2");
  EXPECT_EQ(decided_by_label(kept_with("First of equals (no rule told them apart)")), "Tie");
  EXPECT_EQ(decided_by_label(kept_with("Not flagged by another check \u00b7 x")), "Not flagged by another check");
  EXPECT_EQ(decided_by_label(kept_with("Rule 7")), "Rule 7");
  auto offline = copy_of(1, "/a.wav");
  offline.algorithms.insert(records::Algorithm::OfflineCopy);
  offline.why = "Rule 1: x";
  // An offline copy outweighs the why text: although that names Rule 1, the group counts as not
  // decided.
  EXPECT_EQ(decided_by_label({offline}), "Not decided (no copy could be checked)");
  auto obj = group_object({offline}, {"Pathname", "Library"});
  EXPECT_EQ(obj["copies"][0]["drive_not_connected"], true);
  EXPECT_EQ(obj["copies"][0]["kept"], true);
  // Pathname was asked for too but isn't repeated among the values. Library is missing from the
  // record and comes as empty text.
  EXPECT_EQ(obj["copies"][0]["values"], json({{"Library", ""}}));

  // The value is shown in quotes only if the rule has one; Largest, below, ends after the
  // operator.
  EXPECT_EQ(rule_description(1, {"Library", records::RuleOperator::Contains, "SFX"}), "Rule 1 (Library Contains \"SFX\")");
  EXPECT_EQ(rule_description(3, {"Duration", records::RuleOperator::Largest, ""}), "Rule 3 (Duration Largest)");
}

TEST(KeepOrderPreview, SimilarityToTheKeptCopy) {
  auto r1 = copy_of(1, "/a.wav"), r2 = copy_of(2, "/b.wav"), r3 = copy_of(3, "/c.wav");
  // copy_of marks every record as kept, so the mark is taken off two of them to leave r1 as the
  // only keeper.
  r2.algorithms.remove(records::Algorithm::Keep);
  r3.algorithms.remove(records::Algorithm::Keep);
  // The text lists other copies by id with their similarity: 97.5 to copy 2 and 90 to copy 4. Copy
  // 4 isn't in the group, yet it can still link two copies that were not compared directly.
  r1.column_values.set(records::kSimilarityColumn, "2:97.5,4:90");
  r2.column_values.set(records::kSimilarityColumn, "1:97.5");
  r3.column_values.set(records::kSimilarityColumn, "4:95");
  auto obj = group_object({r1, r2, r3}, {});
  // The kept copy has no similarity to itself.
  EXPECT_FALSE(obj["copies"][0].contains("similarity_to_kept"));
  EXPECT_EQ(obj["copies"][1]["similarity_to_kept"], 97.5);
  EXPECT_FALSE(obj["copies"][1].contains("similarity_through_another_copy"));
  EXPECT_EQ(obj["copies"][2]["similarity_to_kept"], 90.0);  // through copy 4: the smaller of 95 and 90
  EXPECT_EQ(obj["copies"][2]["similarity_through_another_copy"], true);
  EXPECT_FALSE(obj["copies"][0].contains("values"));
}

TEST(KeepOrderTools, PreviewAgainstTheCurrentKeepOrder) {
  Fixture f;
  f.searched();
  // The current order must be answered by the window, since the preview compares its keepers with
  // those of the proposed rules.
  f.window_keep_order(json::array());  // the current Keep Order has no rules: ties everywhere
  auto out = f.call("preview_keep_order",
                    {{"rules", {rule_json("Library", "IsNotEmpty"), rule_json("Designer", "Is", "Nobody")}}});
  ASSERT_FALSE(out.failed()) << *out.error;
  const auto& v = out.value;
  EXPECT_EQ(v["groups"], 3);
  EXPECT_EQ(v["saved"], false);
  // Doors: only 1 has a Library. Wind, Rain: both do, and no one is Nobody: ties.
  EXPECT_EQ(v["decided_by"], json::parse(R"([{"count":2,"name":"Tie"},{"count":1,"name":"Rule 1"}])"));
  EXPECT_EQ(v["ties"], 2);
  EXPECT_EQ(v["keeper_changes_vs_current"], 0);  // copy 1 was kept as first of equals too
  // Each group of two keeps one copy and marks the other.
  EXPECT_EQ(v["files_marked_for_removal"], 3);
  EXPECT_EQ(v["rules_not_deciding_on_this_search"], json({"Rule 2 (Designer Is \"Nobody\")"}));
  EXPECT_TRUE(v.contains("about_those_rules"));
  ASSERT_EQ(v["sample_groups"].size(), 2u);
  EXPECT_EQ(v["sample_groups"][0]["decided_by"], "Rule 1");
  // Only the columns named in the rules are shown as values.
  EXPECT_EQ(v["sample_groups"][0]["copies"][0]["values"], json({{"Designer", "Ann"}, {"Library", "Pro"}}));

  // Preferring the copy on the Backup drive changes every keeper.
  auto moved = f.call("preview_keep_order", {{"rules", {rule_json("filepath", "Contains", "Backup")}}});
  ASSERT_FALSE(moved.failed()) << *moved.error;
  EXPECT_EQ(moved.value["keeper_changes_vs_current"], 2);  // doors and rain; wind has no Backup copy
  // Doors and rain lose their SFX copy to the rule. Wind is a tie, so its first copy on the
  // startup disk stays and the second, on SFX, goes.
  EXPECT_EQ(moved.value["removals_by_drive"], json::parse(R"([{"count":3,"name":"SFX"}])"));

  // Column names ignore letter case, as SQLite's do.
  auto lower = f.call("preview_keep_order", {{"rules", {rule_json("library", "IsNotEmpty")}}});
  ASSERT_FALSE(lower.failed()) << *lower.error;
  EXPECT_EQ(lower.value["decided_by"], json::parse(R"([{"count":2,"name":"Tie"},{"count":1,"name":"Rule 1"}])"));

  auto unknown = f.call("preview_keep_order", {{"rules", {rule_json("Nope", "Largest")}}});
  ASSERT_TRUE(unknown.failed());
  EXPECT_EQ(*unknown.error, "Not columns in this database: Nope. get_settings lists the columns.");
}

TEST(KeepOrderTools, GroupsFilteredAndPaged) {
  Fixture f;
  f.searched();
  f.window_keep_order(json::array());
  auto page = [&](json args) {
    auto out = f.call("get_groups", args);
    // An ASSERT can't be used in a lambda that returns a value, so a failure is only recorded
    // here. The error text is read only if the check fails, so an empty error does no harm.
    EXPECT_FALSE(out.failed()) << *out.error;
    return out.value;
  };
  EXPECT_EQ(page(json::object())["groups"].size(), 3u);
  auto first = page({{"limit", 1}});
  EXPECT_EQ(first["groups"].size(), 1u);
  EXPECT_EQ(first["more"], true);
  // A limit of 0 must not look like the end of the list.
  EXPECT_EQ(page({{"limit", 0}})["more"], true);
  // A limit given as text is no error, and offset 2 of three groups leaves one.
  EXPECT_EQ(page({{"limit", "10"}, {"offset", 2}})["groups"].size(), 1u);
  // An offset past the end gives an empty page and repeats the offset, not an error.
  EXPECT_EQ(page({{"offset", 9}}), json::parse(R"({"groups":[],"more":false,"offset":9})"));
  EXPECT_EQ(page({{"drive", "backup"}})["groups"].size(), 2u);
  // The drive filter also takes a folder path, again in any letter case. Only row 4 lies in this
  // one, and one matching copy brings in its whole group.
  EXPECT_EQ(page({{"drive", "/volumes/sfx/lib/wind"}})["groups"].size(), 1u);
  EXPECT_EQ(page({{"path_contains", "RAIN"}})["groups"].size(), 1u);
  EXPECT_EQ(page({{"decided_by", "TIE"}})["groups"].size(), 3u);
  // With rules given, the groups are decided anew and then compared with the current order. The
  // wind group has no Backup copy, keeps its first one as before and drops out.
  auto changed = page({{"rules", {rule_json("filepath", "Contains", "Backup")}}, {"changed_only", true}});
  EXPECT_EQ(changed["groups"].size(), 2u);
  EXPECT_EQ(changed["groups"][0]["decided_by"], "Rule 1");

  database::SharedAppState nothing;
  auto refused = *run_tool(ToolEnv{&nothing, nullptr}, "get_groups", json::object());
  ASSERT_TRUE(refused.failed());
  EXPECT_EQ(*refused.error, kNoSearchYet);
  // A rule must be an object, so a bare column name is refused instead of being read as a rule.
  auto bad = f.call("get_groups", {{"rules", {"Library"}}});
  ASSERT_TRUE(bad.failed());
  EXPECT_TRUE(bad.error->starts_with("Rules not understood: "));
}

TEST(KeepOrderTools, ProposalAsksTheWindowAndReportsTheChoice) {
  Fixture f;
  f.searched();
  f.window_keep_order(json::array());
  const json rules = {rule_json("Library", "IsNotEmpty")};

  auto none = f.call("propose_keep_order", {{"rules", json::array()}, {"reason", "x"}});
  ASSERT_TRUE(none.failed());
  EXPECT_EQ(*none.error, "Propose at least one rule");
  auto unknown = f.call("propose_keep_order", {{"rules", {rule_json("Nope", "Largest")}}, {"reason", "x"}});
  ASSERT_TRUE(unknown.failed());
  EXPECT_EQ(*unknown.error, "Not columns in this database: Nope");
  const auto kinds = f.window.kinds();
  // Proposals are counted instead of checking for an empty list, since other requests to the
  // window are allowed before a refusal.
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "propose_keep_order"), 0);

  // No answer in time: the dialog stays with the user.
  auto waiting = f.call("propose_keep_order", {{"rules", rules}, {"reason", "Keep tagged copies"}});
  ASSERT_FALSE(waiting.failed());
  EXPECT_EQ(waiting.value["choice"], "waiting_for_user");
  // These names refer into the window's list of requests, so they must be used before the next
  // call adds to it.
  const auto& [kind, payload] = f.window.asked.back();
  EXPECT_EQ(kind, "propose_keep_order");
  EXPECT_EQ(payload["reason"], "Keep tagged copies");
  EXPECT_EQ(payload["rules"], rules);
  EXPECT_EQ(payload["summary"]["groups"], 3);
  // Row 2 has no library, so the rule decides the doors; in the other two groups both copies have
  // one and tie.
  EXPECT_EQ(payload["summary"]["ties"], 2);
  // The sample groups of a preview are left out of what the dialog receives.
  EXPECT_FALSE(payload["summary"].contains("sample_groups"));
  EXPECT_GE(f.window.waits.back(), std::chrono::seconds(10));

  // The window's answer is passed on as it came, even a number. Of these three only "declined"
  // counts as not saved.
  for (auto [answer, saved] : {std::pair<json, bool>{"declined", false}, {"saved_and_updated", true}, {42, true}}) {
    f.window.answers["propose_keep_order"] = [answer](const json&) { return ToolOutcome::ok(answer); };
    auto out = f.call("propose_keep_order", {{"rules", rules}, {"reason", "r"}});
    ASSERT_FALSE(out.failed());
    EXPECT_EQ(out.value, json({{"choice", answer}, {"saved", saved}}));
  }
  f.window.answers["propose_keep_order"] = [](const json&) { return ToolOutcome::fail("Orvane's window isn't ready"); };
  auto failed = f.call("propose_keep_order", {{"rules", rules}, {"reason", "r"}});
  ASSERT_TRUE(failed.failed());
  EXPECT_EQ(*failed.error, "Orvane's window isn't ready");

  // Without a last search the dialog still comes, without numbers.
  Fixture bare;
  // Neither a last search nor the current Keep Order is available here, and the proposal must go
  // through all the same.
  bare.window.answers["propose_keep_order"] = [](const json&) { return ToolOutcome::ok("saved"); };
  auto plain = bare.call("propose_keep_order", {{"rules", rules}, {"reason", "r"}});
  ASSERT_FALSE(plain.failed());
  // The summary is null, not a set of zeros, so the dialog can tell that there was nothing to
  // count.
  EXPECT_EQ(bare.window.asked.back().second["summary"], nullptr);
}
