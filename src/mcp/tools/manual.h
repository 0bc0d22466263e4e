// The user manual built into the executable (Markdown: a comment line, the
// title, then one "## " section after another), and the documentation tool's
// look-up of its sections by topic.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace orvane::mcp {

std::string_view manual_text();

// Without a topic (or a blank one) the section titles with a note; with one,
// the best one or two sections by how often the topic's words occur, or the
// titles when nothing matches. Never fails.
nlohmann::json help_sections(const std::optional<std::string>& topic);

}  // namespace orvane::mcp
