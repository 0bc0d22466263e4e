// Faults of read-only file mappings confined to the file being read: a file
// that shrinks while it is mapped would end the whole process with SIGBUS on
// the first read past its new end. A process-wide handler finds the mapping
// that faulted, puts zero pages in place of its missing part so the read
// goes on, and records the file as changed; the work on that file then fails
// with kChangedWhileReadText while every other file's work carries on.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::audio {

inline constexpr const char* kChangedWhileReadText = "The file changed while it was being read";

// Watches [data, data + size) of the file (device, inode) until it is
// forgotten; answers the slot to forget, or -1 when every slot is taken (the
// mapping then runs unwatched).
int watch_mapping(const void* data, std::size_t size, dev_t device, ino_t inode);
// Stops watching; true when the mapping faulted meanwhile.
bool forget_mapping(int slot);

// True once (then cleared) when a mapping of the file at `path` faulted since
// the last call for that file.
bool take_changed_while_read(std::string_view path);
// Clears what was recorded for the file.
void clear_changed_while_read(std::string_view path);

}  // namespace orvane::audio
