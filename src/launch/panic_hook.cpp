/*
 * Turns crashes into text for the log or standard error. The terminate handler, the fatal-signal
 * handler and report_escaped_exception share log_panic, which adds the thread name and backtrace.
 * The first two log once and then let the previous handler or the signal's default action end the
 * process, while the third returns to its caller. install_panic_hook saves the thread name and the
 * previous handler that the others depend on.
 */
#include "launch/panic_hook.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "core/log.h"

namespace orvane::launch {

namespace {

constexpr const char* kTarget = "orvan_lib::logging";
constexpr const char* kUnknownPlace = "<unknown>";

std::atomic<bool> g_installed{false};
std::terminate_handler g_previous = nullptr;
std::string g_process_comm;  // the name threads inherit when they set none

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// "binary(mangled+0x12) [0x...]" -> "binary(demangled+0x12) [0x...]"
std::string demangle_frame(const char* frame) {
  std::string s(frame);
  auto open = s.find('(');
  auto plus = s.find('+', open == std::string::npos ? 0 : open);
  // A frame with no symbol name, such as "binary(+0x12) [0x...]", is returned unchanged.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return s;
  std::string mangled = s.substr(open + 1, plus - open - 1);
  return s.substr(0, open + 1) + demangle(mangled.c_str()) + s.substr(plus);
}

void log_panic(std::string_view description) {
  // Skips the frames of capture_backtrace and this function, so the trace starts at the caller.
  std::string trace = capture_backtrace(2);
  core::log::error(kTarget, "PANIC on thread '{}': {}\n{}", current_thread_name(), description, trace);
  // Flushed at once because the process may be about to end.
  core::log::flush();
}

void print_to_stderr(std::string_view description) {
  std::string text = fmt::format("thread '{}' {}\n", current_thread_name(), description);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

[[noreturn]] void on_terminate() {
  static std::atomic<bool> entered{false};
  // Only the first entry logs; a second thread, or a terminate raised while logging, goes straight
  // to the previous handler.
  if (!entered.exchange(true)) {
    try {
      std::exception_ptr e = std::current_exception();
      log_panic(panic_description(kUnknownPlace,
                                  e ? describe_exception(e) : std::string("std::terminate called")));
    } catch (...) {
    }
  }
  if (g_previous) g_previous();
  // A terminate handler must not return, so this covers a missing or returning previous handler.
  std::abort();
}

#ifndef __SANITIZE_ADDRESS__
void on_fatal_signal(int sig) {
  static std::atomic<bool> entered{false};
  if (!entered.exchange(true)) {
    // Not async-signal-safe, but the process is going down anyway: a best
    // effort to get the record into the log.
    log_panic(panic_description(kUnknownPlace, fmt::format("fatal signal {} ({})", sig, strsignal(sig))));
  }
  // Restoring the default action before raising again lets the signal end the process with its own
  // status instead of reentering this handler.
  signal(sig, SIG_DFL);
  raise(sig);
}
#endif

}  // namespace

std::string current_thread_name() {
  if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return "main";
  char name[64] = {0};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || !name[0]) return "unnamed";
  // New threads inherit their creator's name, so one that still matches the name saved at
  // installation counts as unnamed.
  if (!g_process_comm.empty() && g_process_comm == name) return "unnamed";
  return name;
}

std::string panic_description(std::string_view location, std::string_view text) {
  if (text.empty()) return fmt::format("panicked at {}", location);
  return fmt::format("panicked at {}:\n{}", location, text);
}

std::string capture_backtrace(int skip) {
  void* frames[128];
  int n = backtrace(frames, 128);
  std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, n), std::free);
  std::string out;
  for (int i = skip; i < n; ++i) {
    out += fmt::format("  {:>2}: {}\n", i - skip, symbols ? demangle_frame(symbols.get()[i]) : "?");
  }
  if (!out.empty()) out.pop_back();
  return out;
}

std::string describe_exception(const std::exception_ptr& e) {
  if (!e) return "no exception";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return fmt::format("{}: {}", demangle(typeid(ex).name()), ex.what());
  } catch (...) {
    // Not a std::exception, so only its type can be told: a thrown int gives "exception of type
    // int".
    const std::type_info* t = abi::__cxa_current_exception_type();
    return t ? fmt::format("exception of type {}", demangle(t->name())) : "unknown exception";
  }
}

void report_escaped_exception(const std::exception_ptr& e) {
  std::string description = panic_description(kUnknownPlace, describe_exception(e));
  if (g_installed) {
    try {
      log_panic(description);
    } catch (...) {
    }
  }
  print_to_stderr(description);
}

void install_panic_hook() {
  // exchange lets one caller through; a second installation would save on_terminate as its own
  // previous handler and recurse.
  if (g_installed.exchange(true)) return;
  char name[64] = {0};
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0) g_process_comm = name;
  g_previous = std::set_terminate(on_terminate);
#ifndef __SANITIZE_ADDRESS__
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) signal(sig, on_fatal_signal);
#endif
}

bool panic_hook_installed() { return g_installed; }

}  // namespace orvane::launch
