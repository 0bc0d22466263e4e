#include "app/service_registry.h"

#include <memory>

#include "database/app_state.h"
#include "mcp/server/server.h"
#include "playback/playback_commands.h"
#include "store/store_services.h"

namespace orvane::app {

void register_all_services(core::AppServices& services) {
  // Each subsystem fills its hooks here (or in a register_<subsystem>_services
  // of its own, called from here).
  store::register_store_services(services);
  playback::register_playback_services(services);
  services.create_app_state = [](const core::AppHandle& app) {
    app.state().manage(std::make_shared<database::SharedAppState>());
  };
  services.run_mcp_server = [](const core::AppHandle& app) { mcp::run_mcp_server(app); };
}

}  // namespace orvane::app
