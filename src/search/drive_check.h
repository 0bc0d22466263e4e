// The search's dealings with drives: the permission probe before any check,
// the marking of unread files whose drive is not connected, and the final
// report that names the drives to connect.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/events.h"
#include "records/file_record.h"

namespace orvane::search {

inline constexpr const char* kPermissionMessage =
    "Permission denied: Orvane cannot read your audio files. Please grant Full Disk Access in System "
    "Settings > Privacy & Security. (Failed on: {})";

// Opens at most five files per drive until one opens; the permission message
// when a file cannot be opened for lack of permission, else none.
std::optional<std::string> probe_drive_permissions(const core::AppHandle& app, const records::RecordGroups& groups);

// Adds Offline to every record whose file the scan did not read (no
// signature), that is not tagged InvalidPath and whose drive is not connected.
// `read[i]` pairs with the i-th record in group order; the walk stops when
// either runs out.
void mark_offline_unscanned(records::RecordGroups& groups, const std::vector<bool>& read);

// Takes Offline off every record and, when any had it, logs and sends the
// "Media Offline" reason with the count per drive.
void report_offline_drives(const core::AppHandle& app, records::RecordGroups& groups);

// The "search-reason" event.
void emit_search_reason(const core::AppHandle& app, const std::string& reason, const std::string& detail);

}  // namespace orvane::search
