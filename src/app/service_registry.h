// Where the setup sequence gets its services: each subsystem of this build
// fills its hooks here.
#pragma once

#include "core/services.h"

namespace orvane::app {

// Fills the hooks of every subsystem in this build.
void register_all_services(core::AppServices& services);

}  // namespace orvane::app
