/*
 * Both handlers change one process-wide value and answer null, so they can run on the main thread
 * without waiting for the work they interrupt.
 */
#include "app/flag_commands.h"

#include "playback/waveform_generation.h"
#include "store/transfer_flags.h"

namespace orvane::app {

void register_flag_commands(core::CommandTable& table) {
  table.add("orvan_cancel_transfer", core::CommandMode::Call, [](const core::AppHandle&, const core::CommandArgs&) {
    store::TRANSFER_CANCEL.store(true);
    return nlohmann::json(nullptr);
  });
  table.add("cancel_waveform", core::CommandMode::Call, [](const core::AppHandle&, const core::CommandArgs&) {
    // A number taken earlier, say 4, no longer matches the current 5.
    playback::WAVEFORM_GENERATION.fetch_add(1);
    return nlohmann::json(nullptr);
  });
}

}  // namespace orvane::app
