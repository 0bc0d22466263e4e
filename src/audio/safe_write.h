// Audio files are never written in place: write_audio_file encodes into a
// new temporary file beside the target, adds the metadata there, and only
// then renames the finished file over the target. Temporary files are always
// created exclusively and never through a symbolic link.
#pragma once

#include <filesystem>
#include <string>

#include "audio/codecs/audio_file.h"

namespace orvane::audio {

// ".{stem}.velcodex-{pid}-{n}{.ext}" beside the target (in the system's
// temporary folder for a bare name); n counts up process-wide. Creates nothing.
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Creates an empty file under a fresh temporary name for the target
// (exclusively; another name is tried when one is taken) and returns its path.
std::filesystem::path create_temp_file_for(const std::filesystem::path& target);

// Encodes the file's buffer (and metadata) into a temporary file and moves it
// over the target. On any failure the target is unchanged and the temporary
// file removed.
void write_audio_file(const AudioFile& file, const std::filesystem::path& target);

}  // namespace orvane::audio
