#include "app/command_registry.h"

namespace orvane::app {

void register_all_commands(CommandTable& table) {
  // Each subsystem adds one line here: register_<subsystem>_commands(table);
  (void)table;
}

}  // namespace orvane::app
