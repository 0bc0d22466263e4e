// The wire line of a get_results page joined from rows written out once: each
// kept row as it stands in the answer's two-space pretty text, already
// escaped for the wire, so a page served from kept rows copies prepared
// pieces instead of building, printing and escaping a JSON value per call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::mcp {

// A row of the answer's "records" as it stands in the pretty text (inside
// the list, four spaces in), escaped for the wire; none when the row cannot
// be written out (the answer's text is then the generic writer's).
std::optional<std::string> wire_row(const nlohmann::json& row);

// A text as it stands between its quotes in the pretty text, escaped for
// the wire; none when it is not UTF-8 (the pretty text cannot be written).
// Texts escape piece by piece: the escaped form of a + b is that of a
// followed by that of b.
std::optional<std::string> wire_text_body(std::string_view text);

// The wire piece of the row {"marked", "path", "recid", "value" (when
// `value` is given), "why"} (as wire_row writes it), from its parts: the
// path and why texts as wire_text_body gives them, the recid and value as
// the compact JSON text of a number, true, false, null or a string's
// quoted wire_text_body.
std::string wire_row_of(bool marked, std::string_view path_folder, std::string_view path_name,
                        std::string_view recid, const std::string* value, std::string_view why);

// The wire line of the successful get_results answer {"more", "records",
// "total"} for request `id`, the records being `rows` (each from wire_row).
std::string page_wire(const nlohmann::json& id, bool more, std::uint64_t total,
                      const std::vector<const std::string*>& rows);

}  // namespace orvane::mcp
