// One processing run, behind the command remove_records: under the
// application-state lock, the safety copy when asked, then dual-mono strip,
// silence trim and downsample of kept records, removal of the marked
// records, disposal of their files and forgetting of the saved audio data of
// files that are gone, always in this order.
#pragma once

#include "core/command_table.h"
#include "core/events.h"
#include "database/app_state.h"
#include "processing/remove_request.h"

namespace orvane::processing {

// The run; throws RunError with the text the command answers, which ends with
// what the run had already done when it failed part way.
RemoveResult process_records(const core::AppHandle& app, database::SharedAppState& state, const RemoveRequest& request);

void register_processing_commands(core::CommandTable& table);

}  // namespace orvane::processing
