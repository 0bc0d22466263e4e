// The `--mcp` role: the stdio bridge between an MCP client and the running
// application.
#pragma once

namespace orvane::mcp {

// Runs the bridge; returns the process exit status.
int mcp_bridge_main();

}  // namespace orvane::mcp
