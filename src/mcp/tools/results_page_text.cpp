#include "mcp/tools/results_page_text.h"

#include <string_view>

#include "core/path_names.h"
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

std::optional<std::string> wire_text_body(std::string_view text) {
  if (!core::is_valid_utf8(text)) return std::nullopt;
  // The JSON escapes of the pretty text, each escaped once more for the
  // wire (its backslash doubled); other bytes stand as they are.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (unsigned char c : text) {
    switch (c) {
      case '"': out.append("\\\\\\\""); break;
      case '\\': out.append("\\\\\\\\"); break;
      case '\b': out.append("\\\\b"); break;
      case '\f': out.append("\\\\f"); break;
      case '\n': out.append("\\\\n"); break;
      case '\r': out.append("\\\\r"); break;
      case '\t': out.append("\\\\t"); break;
      default:
        if (c < 0x20) {
          out.append("\\\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xf]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

std::string wire_row_of(bool marked, std::string_view path_folder, std::string_view path_name, std::string_view recid,
                        const std::string* value, std::string_view why) {
  // The row's lines in the pretty text, escaped for the wire: a line end is
  // \n there, a quote \".
  static constexpr std::string_view kOpen = R"(    {\n      \"marked\": )";
  static constexpr std::string_view kPath = R"(,\n      \"path\": \")";
  static constexpr std::string_view kRecid = R"(\",\n      \"recid\": )";
  static constexpr std::string_view kValue = R"(,\n      \"value\": )";
  static constexpr std::string_view kWhy = R"(,\n      \"why\": \")";
  static constexpr std::string_view kClose = R"(\"\n    })";
  std::string out;
  out.reserve(kOpen.size() + 5 + kPath.size() + path_folder.size() + path_name.size() + kRecid.size() +
              recid.size() + (value ? kValue.size() + value->size() : 0) + kWhy.size() + why.size() + kClose.size());
  out.append(kOpen).append(marked ? "true" : "false").append(kPath).append(path_folder).append(path_name);
  out.append(kRecid).append(recid);
  if (value) out.append(kValue).append(*value);
  out.append(kWhy).append(why).append(kClose);
  return out;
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
