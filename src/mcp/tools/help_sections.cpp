/*
 * Answers a help topic with the best matching sections of the manual, or with the list of section
 * titles. The manual is split at its second-level headings on each call, and sections are scored
 * by how often the topic's words occur, ignoring case. The two highest scores are returned as one
 * text.
 */
#include "mcp/tools/manual.h"

#include <algorithm>
#include <vector>

#include "mcp/protocol/unicode_text.h"

namespace orvane::mcp {

using nlohmann::json;

namespace {

struct ManualSection {
  std::string title;
  std::string text;
};

// Text before the first "\n## " is dropped, since the loop below starts at piece 1. Deeper
// headings such as "\n### " don't match and stay inside their section. Splitting removes the
// marker, so "## " is put back in front of the text.
std::vector<ManualSection> manual_sections() {
  constexpr std::string_view kHeading = "\n## ";
  std::string_view manual = manual_text();
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    auto at = manual.find(kHeading, start);
    pieces.push_back(manual.substr(start, at == std::string_view::npos ? manual.size() - start : at - start));
    if (at == std::string_view::npos) break;
    start = at + kHeading.size();
  }
  std::vector<ManualSection> out;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    auto piece = pieces[i];
    auto first_line = piece.substr(0, std::min(piece.find('\n'), piece.size()));
    out.push_back({std::string(trim_unicode_space(first_line)), "## " + std::string(piece)});
  }
  return out;
}

// Counts without overlap, so "aa" occurs twice in "aaaa". The word must not be empty, or the
// search would never move forward.
std::size_t occurrences(std::string_view text, std::string_view word) {
  std::size_t count = 0;
  for (auto pos = text.find(word); pos != std::string_view::npos; pos = text.find(word, pos + word.size()))
    ++count;
  return count;
}

json titles(const std::vector<ManualSection>& sections) {
  json out = json::array();
  for (const auto& s : sections) out.push_back(s.title);
  return out;
}

}  // namespace

json help_sections(const std::optional<std::string>& topic) {
  const auto sections = manual_sections();
  std::string wanted = topic ? std::string(trim_unicode_space(unicode_lower(*topic))) : std::string();
  if (wanted.empty())
    return json{{"note", "Ask for a topic to read a section."}, {"sections", titles(sections)}};

  const auto words = split_unicode_space(wanted);
  // These pointers refer into `sections`, which must stay unchanged while they are in use.
  std::vector<std::pair<std::size_t, const ManualSection*>> scored;
  for (const auto& s : sections) {
    const std::string title = unicode_lower(s.title);
    const std::string text = unicode_lower(s.text);
    std::size_t score = 0;
    for (const auto& w : words) {
      // Words match inside longer words too. The section text includes its heading, so a title
      // match is worth at least 11: one occurrence plus the bonus of 10.
      score += occurrences(text, w);
      if (title.find(w) != std::string::npos) score += 10;
    }
    if (score > 0) scored.emplace_back(score, &s);
  }
  if (scored.empty()) return json{{"found", false}, {"sections", titles(sections)}};
  // Sections with equal scores stay in manual order.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string text = scored[0].second->text;
  if (scored.size() > 1) text += "\n\n" + scored[1].second->text;
  return json{{"found", true}, {"text", std::move(text)}};
}

}  // namespace orvane::mcp
