/*
 * Sends JSON settings through their parsers and compares what the writers give back, with inputs,
 * expected forms and error texts taken mostly from fixture files. read_as picks the parser and
 * writer by a type name, and error_of takes the same path but returns the failure's text, so one
 * list of cases can hold good and bad inputs. The remaining tests cover key order, the rule list,
 * the wording of command errors and the dropping of blank texts.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/command_args.h"
#include "records/settings.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::records;
using nlohmann::json;

namespace {

json load_fixture(const std::string& name) {
  return json::parse(test::read_file(std::filesystem::path(ORV_SOURCE_DIR) / "tests/fixtures/settings" / name));
}

// Reads a value of the named type and gives its object form back.
json read_as(const std::string& type, const json& input) {
  // Dumping and parsing again gives plain json whatever type the writer returns. Plain json sorts
  // its keys, so a comparison made through here says nothing about their order.
  if (type == "Enabled") return json::parse(enabled_to_json(parse_enabled(input)).dump());
  if (type == "Preferences") return json::parse(preferences_to_json(parse_preferences(input)).dump());
  // Any other type name ends up here. The writer takes a list, so the single rule is wrapped in
  // one and its first element taken out.
  auto rule = parse_preservation_logic(input);
  return json::parse(preservation_logic_to_value({rule})[0].dump());
}

std::string error_of(const std::string& type, const json& input) {
  try {
    read_as(type, input);
  } catch (const core::ArgTypeError& e) {
    return e.what();
  }
  // Returned when a case that should fail was read, so the mismatch explains itself.
  return "(read without error)";
}

}  // namespace

TEST(Settings, FullAndMinimalFixturesReadAsExpected) {
  for (auto [file, type] : {std::pair{"enabled_full.json", "Enabled"}, {"enabled_minimal.json", "Enabled"},
                            {"preferences_full.json", "Preferences"},
                            {"preferences_minimal.json", "Preferences"}}) {
    SCOPED_TRACE(file);
    json f = load_fixture(file);
    EXPECT_EQ(read_as(type, f["input"]), f["expected"]);
  }
}

TEST(Settings, FixtureCasesReadOrFailWithTheirTexts) {
  json f = load_fixture("cases.json");
  // With no cases the loop below would pass without checking anything.
  ASSERT_FALSE(f["cases"].empty());
  for (const auto& c : f["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::string type = c["type"];
    // A case holds either "expected" or "error"; the presence of the first decides which path
    // runs.
    if (c.contains("expected")) EXPECT_EQ(read_as(type, c["input"]), c["expected"]);
    else EXPECT_EQ(error_of(type, c["input"]), c["error"].get<std::string>());
  }
}

// The front end's own files among the fixtures: the switch map it builds for
// its stored preferences (enabled.json) and the preferences it sends whole as
// `pref` (preferences.json, with many keys of its own) read as they are.
TEST(Settings, FrontEndFixturesReadAsSent) {
  json enabled = load_fixture("enabled.json");
  // Exact equality: the writer may neither add a key to the front end's map nor lose one.
  EXPECT_EQ(read_as("Enabled", enabled), enabled);
  json pref = load_fixture("preferences.json");
  json read = read_as("Preferences", pref);
  ASSERT_EQ(read.size(), 15u);
  // Only the keys that were written are compared, so the front end's extra keys don't matter. at()
  // throws if its file lacks one of them.
  for (auto it = read.begin(); it != read.end(); ++it) EXPECT_EQ(it.value(), pref.at(it.key())) << it.key();
}

TEST(Settings, ObjectFormKeepsEveryDeclaredKeyInOrder) {
  json f = load_fixture("enabled_minimal.json");
  // Uses the writer's own result, because read_as would lose the key order.
  auto out = enabled_to_json(parse_enabled(f["input"]));
  std::vector<std::string> keys;
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  // Every declared key is written even though the input was minimal.
  ASSERT_EQ(keys.size(), 22u);
  EXPECT_EQ(keys.front(), "basic");
  EXPECT_EQ(keys[7], "min_dur");
  EXPECT_EQ(keys.back(), "downsample_level");
  EXPECT_EQ(preferences_to_json(parse_preferences(load_fixture("preferences_minimal.json")["input"])).size(), 15u);
}

TEST(Settings, RuleListRoundTripsThroughTheAssistantForm) {
  EXPECT_EQ(preservation_logic_to_value({}).dump(), "[]");
  EXPECT_TRUE(preservation_order_from_value(json::array()).empty());
  std::vector<PreservationLogic> rules = {{"Pathname", RuleOperator::DoesNotContain, "Audio Files"},
                                          {"Channels", RuleOperator::SplitMono, ""}};
  auto value = preservation_logic_to_value(rules);
  EXPECT_EQ(value[0].dump(), R"({"column":"Pathname","operator":"DoesNotContain","variable":"Audio Files"})");
  // Going through text and back must give equal rules, including the empty variable of the second
  // one.
  EXPECT_EQ(preservation_order_from_value(json::parse(value.dump())), rules);
  EXPECT_THROW(preservation_order_from_value(json::object()), core::ArgTypeError);
}

TEST(Settings, CommandArgumentErrorsNameKeyAndCommand) {
  json payload = {{"enabled", json::object()}};
  core::CommandArgs args("search", payload);
  try {
    args.typed<Enabled>("enabled", parse_enabled);
    FAIL() << "no error";
  } catch (const core::CommandError& e) {
    // The parser supplies only the last part, about the missing field; reading it through args
    // puts the key and the command in front.
    EXPECT_STREQ(e.what(), "invalid args `enabled` for command `search`: missing field `basic`");
  }
  json folders = {{"folders", nullptr}};
  EXPECT_FALSE(core::CommandArgs("search", folders)
                   .opt_typed<std::vector<std::string>>("folders", core::json_to_text_list)
                   .has_value());
}

// An empty or blank AudioSuite tag or autoselect text would occur in every
// name and mark every record: such texts are dropped as the settings arrive.
TEST(Settings, BlankTagsAndAutoselectTextsAreDropped) {
  json pref = load_fixture("preferences_minimal.json")["input"];
  // Only texts that are blank throughout are dropped. " RX" keeps its leading blank, so what
  // remains is not trimmed.
  pref["tags"] = json::array({"", "AS-", " ", "\t", " RX"});
  pref["autoselects"] = json::array({"", ".new.", "   "});
  const Preferences p = parse_preferences(pref);
  EXPECT_EQ(p.tags, (std::vector<std::string>{"AS-", " RX"}));
  EXPECT_EQ(p.autoselects, (std::vector<std::string>{".new."}));
}
