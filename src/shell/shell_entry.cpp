#include "shell/shell_entry.h"

#include <cstdio>

namespace orvane::shell {

int run_shell(ShellConfig) {
  std::fputs("Orvane: the window application is not available in this build\n", stderr);
  return 2;
}

}  // namespace orvane::shell
