// The window program: the window application (and, started by hand with a
// window-less switch, that role as the command-line program would run it).
#include "app/app_start.h"
#include "launch/entry.h"

int main(int argc, char** argv) {
  return orvane::launch::cli_main(argc, argv, [] { return orvane::app::run(); });
}
