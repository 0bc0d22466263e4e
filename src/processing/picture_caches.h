// Soundminer's cached pictures of audio files (waveform overviews, X-ray and
// spectrum views), kept in its own cache databases beside its Databases
// folder and keyed by the SHA-1 of the file's path. After a file's audio has
// changed, its pictures are forgotten so Soundminer draws them again. Best
// effort: nothing here fails its caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::processing {

// The SHA-1 of the text's bytes as 40 lower-case hexadecimal digits.
std::string path_hash(std::string_view path);

// Forgets the pictures of the paths in the caches of the "Caches" folder
// beside Soundminer's Databases folder (nothing when there is none).
void forget_soundminer_cached_pictures(const std::vector<std::string>& paths);
// The same in a given Caches folder; answers the number of rows deleted.
std::uint64_t forget_cached_pictures_in(const std::filesystem::path& caches, const std::vector<std::string>& paths);

}  // namespace orvane::processing
