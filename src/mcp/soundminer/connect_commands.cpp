#include "mcp/soundminer/connect_commands.h"

#include "core/command_error.h"
#include "mcp/soundminer/claude_config.h"
#include "mcp/soundminer/soundminer_link.h"

namespace orvane::mcp {

void register_connect_commands(core::CommandTable& table) {
  // The status keeps its members in their fixed order, so it is sent as text.
  // Both read (and one writes) a file of another program and start "ps":
  // tasks, so that however long that takes the window goes on.
  table.add_raw_json("mcp_connect_status", core::CommandMode::Task,
                     [](const core::AppHandle&, const core::CommandArgs&) { return connect_status().dump(); });
  table.add_raw_json("mcp_connect_claude", core::CommandMode::Task, [](const core::AppHandle&, const core::CommandArgs&) {
    auto answer = connect_claude();
    if (auto* e = std::get_if<std::string>(&answer)) throw core::CommandError(*e);
    return std::get<nlohmann::ordered_json>(answer).dump();
  });
  table.add("soundminer_add_to_ram", core::CommandMode::Task, [](const core::AppHandle&, const core::CommandArgs& args) {
    const auto paths = args.text_list("paths");
    const bool clear_first = args.boolean("clearFirst");
    std::lock_guard lock(SOUNDMINER_LINK_LOCK);
    auto result = add_to_ram_worker(paths, clear_first);
    if (auto* e = std::get_if<std::string>(&result)) throw core::CommandError(*e);
    return std::get<nlohmann::json>(result);
  });
}

}  // namespace orvane::mcp
