// The wire line of a get_results page joined from rows written out once: each
// kept row as it stands in the answer's two-space pretty text, already
// escaped for the wire, so a page served from kept rows copies prepared
// pieces instead of building, printing and escaping a JSON value per call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::mcp {

// A row of the answer's "records" as it stands in the pretty text (inside
// the list, four spaces in), escaped for the wire; none when the row cannot
// be written out (the answer's text is then the generic writer's).
std::optional<std::string> wire_row(const nlohmann::json& row);

// The wire line of the successful get_results answer {"more", "records",
// "total"} for request `id`, the records being `rows` (each from wire_row).
std::string page_wire(const nlohmann::json& id, bool more, std::uint64_t total,
                      const std::vector<const std::string*>& rows);

}  // namespace orvane::mcp
