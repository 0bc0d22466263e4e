// The command-line program: the window-less roles run here, and the window
// application runs as the window program beside it, which takes this
// process's place.
#include "launch/entry.h"
#include "launch/window_handoff.h"

int main(int argc, char** argv) {
  return orvane::launch::cli_main(argc, argv, [] { return orvane::launch::hand_over_to_window_program(); });
}
