#include "app/services.h"

namespace orvane::app {

void register_all_services(AppServices& services) {
  // Each subsystem adds one line here: register_<subsystem>_services(services);
  (void)services;
}

}  // namespace orvane::app
