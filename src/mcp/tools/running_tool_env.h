// The tools' environment in the running application: its state (kept alive by
// the caller's handle), the window round trip, the window shell's controls
// and the built-in manual.
#pragma once

#include <memory>

#include "mcp/tools/tool_env.h"

namespace orvane::mcp {

ToolEnv running_tool_env(std::shared_ptr<database::SharedAppState>& keep);

}  // namespace orvane::mcp
