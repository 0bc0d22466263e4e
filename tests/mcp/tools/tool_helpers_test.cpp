/*
 * Checks the helpers that the tools share for reading paths, arguments and window replies and for
 * shaping what they return. Readers that can refuse give back either an error or a value, and
 * error_of is null when there is a value. The last two tests need more around them: one opens two
 * catalogues to see whether a stored search still belongs to the open one, the other scripts the
 * window to see when its keep order is preferred.
 */
#include "mcp/tools/tool_helpers.h"

#include <gtest/gtest.h>

#include "mcp/tools/mcp_fixtures.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::mcp;
using nlohmann::json;

// The top folder reaches at most two folders below the drive's root, or below "/" on the startup
// disk, and leaves out the file name: /Users/me/Sounds/a.wav gives /Users/me. Backslashes become
// slashes, and a path with no folder to show gives "/".
TEST(ToolHelpers, DriveAndTopFolderOfPaths) {
  struct Case {
    const char* path;
    const char* drive;
    const char* top;
  } cases[] = {
      {"/Volumes/SFX/Library/Cat/a.wav", "SFX", "/Volumes/SFX/Library/Cat"},
      {"/Volumes/SFX", "SFX", "/Volumes/SFX"},
      {"/Volumes", "Startup disk", "/Volumes"},
      {"/Users/me/Sounds/a.wav", "Startup disk", "/Users/me"},
      {"C:\\Lib\\Cat\\a.wav", "C:", "C:/Lib/Cat"},
      {"D:\\Sounds\\a.wav", "D:", "D:/Sounds"},
      {"/a.wav", "Startup disk", "/"},
      {"", "Startup disk", "/"},
      {"Invalid Path", "Startup disk", "/"},
      {"/media/ann/SFX/Lib/Cat/a.wav", "SFX", "/media/ann/SFX/Lib/Cat"},
      {"/run/media/ann/SFX/Lib/a.wav", "SFX", "/run/media/ann/SFX/Lib"},
      {"/mnt/Archive/a.wav", "Archive", "/mnt/Archive"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drive_of_path(c.path), c.drive) << c.path;
    EXPECT_EQ(top_folder_of_path(c.path), c.top) << c.path;
  }
}

TEST(ToolHelpers, ArgumentReaders) {
  // Items that aren't text are skipped, so 3 disappears, but an empty string is text and stays. A
  // bare string is not taken as a list of one.
  EXPECT_EQ(read_columns_argument(json{{"columns", {"A", 3, "", "B"}}}), (std::vector<std::string>{"A", "", "B"}));
  EXPECT_TRUE(read_columns_argument(json{{"columns", "A"}}).empty());
  EXPECT_TRUE(read_columns_argument(json::array()).empty());

  // A null item reads as an empty object, which lacks its column: refused.
  EXPECT_NE(error_of(read_rules_argument(json{{"rules", json::array({nullptr})}})), nullptr);
  // One bad item refuses the whole list, although the rule before it is valid; rules are never
  // applied in part.
  auto refused = read_rules_argument(json{{"rules", {{{"column", "Library"}, {"operator", "IsNotEmpty"}}, "x"}}});
  ASSERT_NE(error_of(refused), nullptr);
  EXPECT_TRUE(error_of(refused)->starts_with("Rules not understood: ")) << *error_of(refused);
  auto fine = read_rules_argument(json{{"rules", {{{"column", "Library"}, {"operator", "IsNotEmpty"}}}}});
  ASSERT_EQ(error_of(fine), nullptr);
  const auto& rules = std::get<std::vector<records::PreservationLogic>>(fine);
  ASSERT_EQ(rules.size(), 1u);
  // The rule above has no "variable", which reads as empty text and is not an error.
  EXPECT_EQ(rules[0].variable, "");
  // Leaving out "rules" altogether is allowed and means an empty list, unlike a list with a faulty
  // item.
  auto none = read_rules_argument(json::object());
  ASSERT_EQ(error_of(none), nullptr);
  EXPECT_TRUE(std::get<std::vector<records::PreservationLogic>>(none).empty());
  EXPECT_NE(error_of(read_rules_argument(json{{"rules", {{{"column", "A"}, {"operator", "Biggest"}}}}})), nullptr);
}

TEST(ToolHelpers, ShortenedValuesAndRankedCounts) {
  // The limit is 120 characters: the first value just fits, the second loses one character and
  // gains an ellipsis.
  std::string v120(120, 'a'), v121(121, 'a');
  EXPECT_EQ(shorten_value(v120), v120);
  EXPECT_EQ(shorten_value(v121), v120 + "\u2026");
  std::string accents;
  // Each accented letter takes two bytes in UTF-8, so 121 of them are 242 bytes and the cut falls
  // at byte 240, after 120 letters. Counting bytes would cut at 60 letters.
  for (int i = 0; i < 121; ++i) accents += "\u00e9";
  EXPECT_EQ(shorten_value(accents), accents.substr(0, 240) + "\u2026");
  // A byte that isn't valid UTF-8 is replaced, because JSON text cannot carry it.
  EXPECT_EQ(shorten_value("a\xff"), "a\ufffd");

  // Highest count first, equal counts by name, then cut to three: c, a, b remain and d drops out.
  auto ranked = ranked_counts({{"b", 2}, {"a", 2}, {"c", 5}, {"d", 1}}, 3);
  EXPECT_EQ(ranked, json::parse(R"([{"count":5,"name":"c"},{"count":2,"name":"a"},{"count":2,"name":"b"}])"));
}

TEST(ToolHelpers, LastSearchOfAnotherSourceIsNotUsed) {
  test::TempDir dir;
  // Both catalogues hold the same record, so only their source tells them apart.
  auto a = test::make_tool_catalogue(dir / "A.sqlite", {{1, "/x/a.wav"}});
  auto b = test::make_tool_catalogue(dir / "B.sqlite", {{1, "/x/a.wav"}});
  auto state = test::state_with(a);
  test::set_last_search(*state, {{test::copy_of(1, "/x/a.wav"), test::copy_of(2, "/y/a.wav")}});
  EXPECT_EQ(error_of(require_last_search(*state)), nullptr);
  {
    auto guard = state->lock();
    // Kept and put back after opening B, so that a search is present and the refusal comes from
    // the mismatch, not from there being none.
    auto last = guard->last_search;
    guard->db.open("sqlite://" + b.string(), false);
    guard->last_search = last;  // left over from the other catalogue
  }
  auto outcome = require_last_search(*state);
  ASSERT_NE(error_of(outcome), nullptr);
  EXPECT_EQ(*error_of(outcome),
            "No duplicate groups to work with: run a Duplicates or Similarity search in Orvane first (and search "
            "again after processing records).");
}

TEST(ToolHelpers, CurrentKeepOrderFromTheWindowElseTheSearchs) {
  search::LastSearch last;
  last.prefs.preservation_order = {{"Library", records::RuleOperator::IsNotEmpty, ""}};
  test::ScriptedWindow window;
  ToolEnv env{nullptr, window.ask()};
  EXPECT_EQ(current_keep_order(env, last), last.prefs.preservation_order);  // no answer
  window.answers["settings"] = [](const json&) {
    return ToolOutcome::ok({{"preservation_order", {{{"column", "Designer"}, {"operator", "Largest"}, {"variable", ""}}}}});
  };
  auto order = current_keep_order(env, last);
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(order[0].column, "Designer");
  // An answer of the wrong shape counts as no answer: the search's own order is used, not an empty
  // one.
  window.answers["settings"] = [](const json&) { return ToolOutcome::ok({{"preservation_order", "nonsense"}}); };
  EXPECT_EQ(current_keep_order(env, last), last.prefs.preservation_order);
}
