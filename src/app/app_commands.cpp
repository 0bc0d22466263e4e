/*
 * Passes the caller's table straight on to the log commands' registration.
 */
#include "app/app_commands.h"

#include "app/log_commands.h"

namespace orvane::app {

void register_app_commands(core::CommandTable& table) { register_log_commands(table); }

}  // namespace orvane::app
