// The `--soundminer` role: the proxy around Soundminer's own MCP server.
// Soundminer talks to one MCP connection at a time; the proxy runs that one
// server for the assistant that started it (relaying its standard input and
// output unchanged) and shares the connection with local clients, such as
// the application's Soundminer link, on a Unix-domain socket of its own.
#pragma once

#include <string>
#include <vector>

namespace orvane::mcp {

// Runs the proxy with the process arguments (program path first; the path of
// Soundminer's server may follow "--soundminer"). Ends the process itself:
// status 0 when either side ends, 1 when no server can be found or started.
int soundminer_proxy_main(const std::vector<std::string>& args);

}  // namespace orvane::mcp
