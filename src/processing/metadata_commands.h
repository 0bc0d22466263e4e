// The commands of the metadata find and replace on the open catalogue:
// `find_metadata` and `replace_metadata`.
#pragma once

#include <cstdint>
#include <string>

#include "core/command_table.h"
#include "core/events.h"
#include "database/app_state.h"
#include "processing/metadata_replace.h"

namespace orvane::processing {

// A replace, and whether to make a safety copy of the catalogue first (named
// with the tag, as record processing names its copy).
struct MetadataReplaceRun {
  MetadataReplace replace;
  bool clone = false;
  std::string clone_tag;
};

struct MetadataReplaceAnswer {
  std::string db;  // the open catalogue's URL afterwards: the safety copy when one was made
  std::uint64_t found = 0;
  std::uint64_t changed = 0;
};

// Replaces in the open catalogue through a writing connection of its own;
// with a safety copy, the copy is changed and becomes the open catalogue while
// the original stays as it was. Throws CommandError: refusals and query
// failures as they are, a catalogue held by another program named so, and a
// lack of rights with the "PERMISSION_ERROR: " mark.
MetadataReplaceAnswer run_replace_metadata(const core::AppHandle& app, database::SharedAppState& state,
                                           const MetadataReplaceRun& run);

void register_metadata_commands(core::CommandTable& table);

}  // namespace orvane::processing
