/*
 * Builds the tools/list array anew on each call from the described tools; waits, bodies and
 * timeout answers stay out of it.
 */
#include "mcp/tools/tool_catalogue.h"

#include "mcp/tools/tool_schema.h"
#include "mcp/tools/tool_table.h"

namespace orvane::mcp {

nlohmann::json tool_definitions() {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& tool : described_tools())
    out.push_back(schema::definition(tool.name, tool.title, tool.effect, tool.description, tool.input_schema));
  return out;
}

}  // namespace orvane::mcp
