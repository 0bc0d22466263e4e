// The `--soundminer` role: the proxy around Soundminer's own MCP server.
#pragma once

namespace orvane::mcp {

// Runs the proxy (it reads the process arguments itself); returns the process
// exit status.
int soundminer_proxy_main();

}  // namespace orvane::mcp
