// The store's part of the setup sequence: opening the saved audio data at
// start (registering its state either way) and its background maintenance.
#pragma once

#include "core/services.h"

namespace orvane::store {

void register_store_services(core::AppServices& services);

}  // namespace orvane::store
