/*
 * Checks how the manual is cut into sections and looked up by topic. A blank topic gives a note
 * and the section titles, a topic without a match gives found false and the same titles, and a
 * match gives the text of the sections found. Most checks rest on the manual's own wording, so an
 * edit to its headings or to a probe word can fail them.
 */
#include <gtest/gtest.h>

#include "mcp/tools/manual.h"

namespace orvane::mcp {
namespace {

using nlohmann::json;

// Array equality counts order, so the titles must stand here in the order help_sections lists
// them.
const json kTitles = json::parse(R"([
  "Support", "Tips & Best Practices", "Getting Started", "Installing", "Upgrading from 1.x",
  "Opening a Database", "Searching", "Matching", "Keep Order", "Reviewing Results",
  "Waveform & Playback", "Processing", "Split Files", "Metadata", "Always Safe",
  "Smart Offline Support", "Saved Audio Data", "AI Assistant", "Preferences & Appearance",
  "Keyboard Shortcuts"])");

TEST(McpManual, Shape) {
  auto text = manual_text();
  EXPECT_TRUE(text.starts_with("<!--"));
  // Without a newline, npos + 1 wraps to 0 and the whole text is checked, which then fails on its
  // "<!--" start.
  auto second = text.substr(text.find('\n') + 1);
  EXPECT_TRUE(second.starts_with("# Orvane 2.0 User Manual\n"));
  EXPECT_EQ(text.back(), '\n');
}

TEST(McpHelp, WithoutATopicListsTheSections) {
  const json listing{{"note", "Ask for a topic to read a section."}, {"sections", kTitles}};
  // U+3000 is the ideographic space, three bytes in UTF-8, so trimming ASCII blanks alone would
  // leave it standing as a topic.
  for (auto topic : {std::optional<std::string>(), std::optional<std::string>(""),
                     std::optional<std::string>("  \n\t "), std::optional<std::string>("\u3000")})
    EXPECT_EQ(help_sections(topic), listing);
}

TEST(McpHelp, NothingMatches) {
  EXPECT_EQ(help_sections("xylophonequark"), (json{{"found", false}, {"sections", kTitles}}));
}

TEST(McpHelp, MatchingSections) {
  auto answer = help_sections("Always Safe");
  ASSERT_EQ(answer["found"], true);
  auto text = answer["text"].get<std::string>();
  EXPECT_TRUE(text.starts_with("## Always Safe\n")) << text.substr(0, 40);
  // At most two sections.
  std::size_t headings = 0;
  // "### " holds "## " from its second character; the newline test keeps such subsection headings
  // out of the count.
  for (auto pos = text.find("## "); pos != std::string::npos; pos = text.find("## ", pos + 3))
    if (pos == 0 || text[pos - 1] == '\n') ++headings;
  EXPECT_LE(headings, 2u + 0u);
  EXPECT_EQ(help_sections("ALWAYS SAFE"), answer);
  EXPECT_EQ(help_sections("  always safe \n"), answer);

  // Subsections come with their section.
  auto processing = help_sections("Processing")["text"].get<std::string>();
  EXPECT_NE(processing.find("### The database"), std::string::npos);
}

TEST(McpHelp, PartsOfWordsCountAndOneSectionStandsAlone) {
  // "thinned" occurs only in the Processing section.
  auto answer = help_sections("thinned");
  ASSERT_EQ(answer["found"], true);
  auto text = answer["text"].get<std::string>();
  EXPECT_TRUE(text.starts_with("## Processing\n"));
  EXPECT_EQ(text.find("\n\n## "), std::string::npos);
  // "hinne" is inside "thinned".
  EXPECT_EQ(help_sections("hinne"), answer);
}

}  // namespace
}  // namespace orvane::mcp
