#include "mcp/tools/results_page_text.h"

#include <string_view>

#include "mcp/protocol/protocol.h"

namespace orvane::mcp {

using nlohmann::json;

namespace {

// The fixed parts of the pretty text, escaped for the wire once.
struct PagePieces {
  std::string more_true = wire_escaped("{\n  \"more\": true,\n  \"records\": ");
  std::string more_false = wire_escaped("{\n  \"more\": false,\n  \"records\": ");
  std::string no_rows = wire_escaped("[]");
  std::string open_rows = wire_escaped("[\n");
  std::string between_rows = wire_escaped(",\n");
  std::string close_rows = wire_escaped("\n  ]");
  std::string total = wire_escaped(",\n  \"total\": ");
  std::string end = wire_escaped("\n}");
};

const PagePieces& pieces() {
  static const PagePieces p;
  return p;
}

}  // namespace

std::optional<std::string> wire_row(const json& row) {
  std::string text;
  try {
    text = row.dump(2);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  // Inside the list the row's lines stand four spaces further in; its
  // strings hold no raw line ends, so every one is a line of the layout.
  std::string indented;
  indented.reserve(text.size() + text.size() / 8 + 8);
  indented.append("    ");
  for (char c : text) {
    indented.push_back(c);
    if (c == '\n') indented.append("    ");
  }
  return wire_escaped(indented);
}

std::string page_wire(const json& id, bool more, std::uint64_t total, const std::vector<const std::string*>& rows) {
  const PagePieces& p = pieces();
  std::size_t size = p.more_false.size() + p.open_rows.size() + p.close_rows.size() + p.total.size() + 24 +
                     p.end.size();
  for (const std::string* row : rows) size += row->size() + p.between_rows.size();
  std::string text;
  text.reserve(size);
  text.append(more ? p.more_true : p.more_false);
  if (rows.empty()) {
    text.append(p.no_rows);
  } else {
    text.append(p.open_rows);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i > 0) text.append(p.between_rows);
      text.append(*rows[i]);
    }
    text.append(p.close_rows);
  }
  text.append(p.total).append(std::to_string(total)).append(p.end);
  return ok_tool_result_wire(id, text);
}

}  // namespace orvane::mcp
