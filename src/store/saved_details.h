// Saved file details: what a folder search read from an audio file's header
// (duration, channels, bit depth, sample rate, description, date), kept in
// the `details` table under the file's key with its size and time, so a file
// that has not changed is not read again. A file no codec could read is saved
// without details.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_details.h"
#include "store/file_signature.h"
#include "store/pool.h"

namespace orvane::store {

// The saved details of every file whose saved size and time still match its
// signature, by key; none for a file saved as unreadable. Throws on a store
// error.
std::map<std::string, std::optional<audio::AudioDetails>> read_saved_details(
    Pool& pool, const std::vector<store::FileSignature>& files);

struct FileDetails {
  store::FileSignature file;
  std::optional<audio::AudioDetails> details;  // none: no codec could read it
};

// Saves the rows in one transaction, each replacing the file's older row.
// Throws on a store error.
void save_file_details(Pool& pool, const std::vector<FileDetails>& rows);

}  // namespace orvane::store
