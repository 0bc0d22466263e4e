// The process entry: picks the role (stdio bridge, Soundminer proxy, dual-mono
// measurement or the window application) from the arguments and runs it.
#pragma once

namespace orvane::app {

int cli_main(int argc, char** argv);

}  // namespace orvane::app
