#include "mcp/server/mcp_commands.h"

#include "mcp/server/mcp_flags.h"
#include "mcp/server/results_version.h"
#include "mcp/server/window_requests.h"

namespace orvane::mcp {

using nlohmann::json;

void register_mcp_commands(core::CommandTable& table) {
  table.add("mcp_reply", core::CommandMode::Call, [](const core::AppHandle&, const core::CommandArgs& args) {
    const std::uint64_t id = args.uint("id");
    json result = args.value("result");
    std::optional<std::string> error = args.opt_text("error");
    deliver_window_reply(id, result, error ? json(*error) : json(nullptr));
    return json(nullptr);
  });
  table.add("mcp_window_ready", core::CommandMode::Call, [](const core::AppHandle&, const core::CommandArgs&) {
    MCP_WINDOW_READY.store(true);
    return json(nullptr);
  });
  // Sent by the page before any answer it gives after a change of its
  // results, so the rows kept from it are never used past that change.
  table.add("mcp_results_changed", core::CommandMode::Call, [](const core::AppHandle&, const core::CommandArgs& args) {
    note_results_version(args.text("version"));
    return json(nullptr);
  });
}

}  // namespace orvane::mcp
