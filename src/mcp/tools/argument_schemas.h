// The argument schemas too large (or too widely shared) to sit in the tool
// table: a list of Keep Order rules, and the options of a search.
#pragma once

#include <nlohmann/json.hpp>

namespace orvane::mcp {

// The "rules" argument: Keep Order rules, most important first.
nlohmann::json keep_order_rules_schema();
// The options of run_search: the type, and each type's own choices.
nlohmann::json run_search_schema();

}  // namespace orvane::mcp
