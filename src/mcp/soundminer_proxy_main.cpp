/*
 * Starts nothing: it reports the proxy's absence on standard error and returns 2.
 */
#include "mcp/soundminer_proxy_main.h"

#include <cstdio>

namespace orvane::mcp {

int soundminer_proxy_main() {
  std::fputs("Orvane: the Soundminer proxy is not available in this build\n", stderr);
  return 2;
}

}  // namespace orvane::mcp
