/*
 * Writes one line to standard error and returns 2, whatever the arguments.
 */
#include "app/entry.h"

#include <cstdio>

namespace orvane::app {

int cli_main(int, char**) {
  std::fputs("Orvane: the window application is not available in this build\n", stderr);
  return 2;
}

}  // namespace orvane::app
