// What happens when the program crashes: an uncaught exception, std::terminate
// or a fatal signal is written to the log as one Error record
// "PANIC on thread '{name}': {description}" followed by a backtrace, then the
// handler that was in place before runs (the C++ runtime's message on
// standard error and abort).
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace orvane::launch {

// Installs the crash hook in place of the current terminate handler (and, in
// builds without AddressSanitizer, the fatal-signal handlers). Idempotent.
void install_panic_hook();
bool panic_hook_installed();

// The name of the calling thread: "main" for the process's main thread, its
// own name when it has one, "unnamed" otherwise.
std::string current_thread_name();

// "panicked at {location}" plus ":\n{text}" when there is a text.
std::string panic_description(std::string_view location, std::string_view text);

// The calling thread's stack, one frame a line, demangled where possible.
std::string capture_backtrace(int skip = 1);

// "{type}: {what}" for an exception (demangled type name), or a plain
// description for anything that is not a std::exception.
std::string describe_exception(const std::exception_ptr& e);

// Runs the panic path for an exception that escaped to the top of a role:
// the log record when the hook is installed, and always the runtime-style
// message on standard error. Does not end the process.
void report_escaped_exception(const std::exception_ptr& e);

}  // namespace orvane::launch
