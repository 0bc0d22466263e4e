// The tools' environment in the running application: its state (kept alive by
// the caller's handle) and the window round trip.
#pragma once

#include <memory>

#include "mcp/tools/tool_helpers.h"

namespace orvane::mcp {

ToolEnv running_tool_env(std::shared_ptr<database::SharedAppState>& keep);

}  // namespace orvane::mcp
