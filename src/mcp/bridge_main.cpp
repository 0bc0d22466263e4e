/*
 * Prints a notice to stderr and returns 2, reading nothing.
 */
#include "mcp/bridge_main.h"

#include <cstdio>

namespace orvane::mcp {

int mcp_bridge_main() {
  std::fputs("Orvane: the MCP bridge is not available in this build\n", stderr);
  return 2;
}

}  // namespace orvane::mcp
