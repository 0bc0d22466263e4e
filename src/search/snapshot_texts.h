// The texts a duplicate search's snapshot shares with the records it was taken
// from. The snapshot keeps every group of copies as it was before the Keep
// Order marked it; what marking and the later stages change in a record is
// small (tags, reason, dual-mono state, the stages' own columns), while its
// texts (path, filename key, duration, description, catalogue columns) stay
// as gathered and may be megabytes each. So the snapshot first takes each
// record without those texts, and takes the texts themselves, moved, from the
// marked records once nothing reads them any more.
#pragma once

#include "records/file_record.h"
#include "search/outcome.h"

namespace orvane::search {

// A copy of `r` without its texts: they are left empty, apart from the
// stages' own `__orvan_` columns. `r` is unchanged when this returns.
records::FileRecord record_without_texts(records::FileRecord& r);

// Whether the texts of the records can be found again by record id: every id
// occurs once among all the groups.
bool ids_tell_records_apart(const records::RecordGroups& groups);

// Moves the texts of the marked records into the snapshot's records of the
// same id, which then read as full copies taken before marking; the marked
// records are left without them. Does nothing when the snapshot holds its
// texts already. A record of the snapshot without a marked record of its id
// is a fault of the caller (std::logic_error).
void take_snapshot_texts(DuplicatesOutcome& outcome, records::RecordGroups& marked);

}  // namespace orvane::search
