// The error type of the audio layer: every fallible audio operation throws
// AudioError carrying the message text callers show or pass upward unchanged.
// Anything else thrown from audio code is a fault, not an expected failure.
#pragma once

#include <stdexcept>
#include <string>

namespace orvane::audio {

class AudioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure of the file system, with its errno value.
class FileSystemError : public AudioError {
 public:
  FileSystemError(int code, const std::string& text) : AudioError(text), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// A pipe, device, socket or folder where an audio file was expected: it is
// never opened for reading (that could block for ever).
inline constexpr const char* kNotRegularFileText = "Not a regular file";

// The standard text of an unexpected end of data.
inline constexpr const char* kEndOfData = "failed to fill whole buffer";

[[noreturn]] void throw_end_of_data();
// The file system's text for an errno value, e.g. "No such file or directory (os error 2)".
std::string system_error_text(int err);
[[noreturn]] void throw_system_error(int err);

}  // namespace orvane::audio
