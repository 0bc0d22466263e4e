#include "store/store_services.h"

#include "store/maintenance.h"
#include "store/orvan_state.h"

namespace orvane::store {

void register_store_services(core::AppServices& services) {
  // The state exists for every later command, also when opening failed.
  services.open_saved_audio_data = [](const core::AppHandle& app) { manage_orvan_state(app, startup_open()); };
  services.run_store_maintenance = [](const core::AppHandle& app) { run_orvan_maintenance(app); };
}

}  // namespace orvane::store
