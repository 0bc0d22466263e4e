/*
 * Turns the command line into one role and an exit status. cli_main repairs the standard
 * descriptors, records the arguments, and only then chooses and runs the role inside run_guarded,
 * so an exception that escapes a role ends as status 101. The roles without a window are called
 * directly, while the window is a callback from the caller. Messages printed here go to standard
 * error, apart from the measurement's CSV on standard output.
 */
#include "launch/entry.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "launch/panic_hook.h"
#include "launch/process_args.h"
#include "audio/dual_mono_measure.h"
#include "mcp/bridge/bridge_main.h"
#include "mcp/soundminer/soundminer_proxy_main.h"

namespace orvane::launch {

namespace {

void print_err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

bool role_only() {
  const char* v = std::getenv("ORV_PRINT_ROLE");
  return v && std::string_view(v) == "1";
}

int measure(const std::string& folder) {
  std::vector<std::string> paths;
  audio::list_audio_files(folder, paths);
  print_err(fmt::format("Measuring {} files under {}\n", paths.size(), folder));
  std::vector<std::string> rows = audio::measure_dual_mono_files(paths);
  if (auto error = write_measurement_report(stdout, rows)) {
    print_err(*error + "\n");
    return 1;
  }
  return 0;
}

const char* role_name(Role r) {
  switch (r) {
    case Role::Bridge: return "bridge";
    case Role::Proxy: return "proxy";
    case Role::Measure: return "measure";
    case Role::MeasureUsage: return "usage";
    case Role::Window: return "window";
  }
  return "window";
}

int run_role(const RoleChoice& choice, const std::function<int()>& window) {
  if (choice.role == Role::MeasureUsage) {
    print_err(kMeasureUsage);
    return 2;
  }
  if (role_only()) {
    // Only a measurement carries a folder, so "/a" prints "role: measure /a" while other roles end
    // right after their name.
    print_err(fmt::format("role: {}{}{}\n", role_name(choice.role), choice.role == Role::Measure ? " " : "",
                          choice.folder));
    return 0;
  }
  switch (choice.role) {
    case Role::Bridge: return mcp::mcp_bridge_main();
    case Role::Proxy: return mcp::soundminer_proxy_main(collect_args());
    case Role::Measure: return measure(choice.folder);
    default: return window();
  }
}

}  // namespace

RoleChoice choose_role(const std::vector<std::string>& args) {
  // Flags win by priority, not position: "--measure-dual-mono /a --mcp" still picks the bridge.
  auto has = [&](std::string_view s) { return std::find(args.begin(), args.end(), s) != args.end(); };
  if (has("--mcp")) return {Role::Bridge, {}};
  if (has("--soundminer")) return {Role::Proxy, {}};
  auto it = std::find(args.begin(), args.end(), "--measure-dual-mono");
  if (it == args.end()) return {Role::Window, {}};
  if (std::next(it) == args.end()) return {Role::MeasureUsage, {}};
  return {Role::Measure, *std::next(it)};
}

std::optional<std::string> write_measurement_report(std::FILE* out, const std::vector<std::string>& rows) {
  // The lock spans the whole report, so other threads' stdio output cannot land between rows; the
  // _unlocked calls below rely on it.
  flockfile(out);
  std::optional<std::string> error;
  auto put = [&](std::string_view text) {
    if (error) return;
    // Clearing errno keeps a stale code out of the message; a failure that sets none is reported
    // as EIO.
    errno = 0;
    if (fwrite_unlocked(text.data(), 1, text.size(), out) != text.size() || fputc_unlocked('\n', out) == EOF)
      error = std::strerror(errno ? errno : EIO);
  };
  put(audio::kDualMonoCsvHeader);
  for (const auto& row : rows) put(row);
  if (!error) {
    errno = 0;
    // Buffered rows may fail only when flushed, for example on a full disk.
    if (fflush_unlocked(out) != 0) error = std::strerror(errno ? errno : EIO);
  }
  funlockfile(out);
  return error;
}

void prepare_process() {
  // With it ignored, writing to a closed pipe fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free descriptor, normally fd itself because the lower ones are already
    // filled; otherwise dup2 puts it there.
    int n = open("/dev/null", O_RDWR);
    if (n >= 0 && n != fd) {
      dup2(n, fd);
      close(n);
    }
  }
}

int run_guarded(const std::function<int()>& role) {
  try {
    return role();
  } catch (...) {
    report_escaped_exception(std::current_exception());
    return 101;
  }
}

int cli_main(int argc, char** argv, const std::function<int()>& window) {
  prepare_process();
  set_process_args(argc, argv);
  return run_guarded([&] { return run_role(choose_role(collect_args()), window); });
}

}  // namespace orvane::launch
