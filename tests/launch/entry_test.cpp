/*
 * Tests how the program picks its role from the arguments, prepares its process and writes the
 * measurement report. Some tests call the launch functions directly; the others start the built
 * executable through run_binary, which forks, redirects the standard streams, collects the output
 * and reduces the way the child ended to one number. Tests that close descriptors do so in a child
 * process.
 */
#include "launch/entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::launch;
using orvane::test::TempDir;
using orvane::test::TempHome;

namespace {

// The report's first line, as its readers expect it.
constexpr std::string_view kReportHeader =
    "path,format,channels,frames,bit_identical,max_abs_diff,level_diff_db,inverted,worst_residual_db,"
    "mean_residual_db,stopped_early,one_side_silent,keep_channel,error\n";

struct ProcessRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

enum class Stdout { Capture, ClosedPipe, Closed };

// Runs the built executable with `argv` (argv[0] included) and extra
// environment entries, capturing its output.
ProcessRun run_binary(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra,
               Stdout out_mode = Stdout::Capture) {
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(pipe(out_pipe), 0);
  EXPECT_EQ(pipe(err_pipe), 0);
  // Closing before the fork matters: the child would otherwise inherit a read end of its own pipe,
  // and its writes would succeed instead of failing.
  if (out_mode == Stdout::ClosedPipe) close(out_pipe[0]);  // the reader is gone before anything is written
  pid_t pid = fork();
  if (pid == 0) {
    if (out_mode == Stdout::Closed) {
      close(1);
    } else {
      dup2(out_pipe[1], 1);
    }
    dup2(err_pipe[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
      // The compared lengths include the equals sign, so only these exact names are dropped, and a
      // value set in the shell that runs the tests cannot change the outcome.
      if (std::strncmp(*e, "ORV_PRINT_ROLE=", 15) != 0 && std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
        env_store.emplace_back(*e);
    }
    for (const auto& e : env_extra) env_store.push_back(e);
    // Leak checking of every short run would only slow the suite down.
    env_store.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // envp points into the strings of env_store, which must be complete by now: a later push_back
    // could move them and leave the pointers dangling.
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(ORV_BINARY, args.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, and 127 is the status a shell gives for a command it cannot find.
    _exit(127);
  }
  // The parent has to drop its own write ends, or the reads below would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProcessRun r;
  std::vector<pollfd> fds;
  if (out_mode != Stdout::ClosedPipe) fds.push_back({out_pipe[0], POLLIN, 0});
  fds.push_back({err_pipe[0], POLLIN, 0});
  // Both pipes are drained together, because a child blocked on one full pipe would never finish
  // while the parent waited on the other.
  while (!fds.empty()) {
    poll(fds.data(), fds.size(), -1);
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A hang-up sets revents too, though only POLLIN was asked for; read then returns 0 and the
      // pipe leaves the list.
      if (!fds[i].revents) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<long>(i));
        // The erase has shifted the later entries, so the scan ends here and poll runs again on
        // the shorter list.
        break;
      }
      (fds[i].fd == err_pipe[0] ? r.err : r.out).append(buf, static_cast<std::size_t>(n));
    }
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // An exit with 2 gives 2, while death by SIGPIPE, signal 13, gives 128 + 13 = 141.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

std::vector<std::string> home_env(const TempHome& h) {
  return {"HOME=" + h.home().string(), "XDG_DATA_HOME=" + (h.home() / ".local/share").string(),
          "XDG_STATE_HOME=" + (h.home() / ".local/state").string(),
          "XDG_CACHE_HOME=" + (h.home() / ".cache").string()};
}

// Counts newlines, so an unfinished last line is left out: "a\nb" gives 1.
std::size_t line_count(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

}  // namespace

// Bridge wins over Proxy and Proxy over Measure, wherever the flags stand, even where a folder is
// expected. Flags match only as whole arguments, so "--mcp=1" leaves the Window role. For Measure,
// the folder is the argument after the first flag, taken as it stands, even when empty.
TEST(Entry, RoleIsChosenByExactArgumentsInPriorityOrder) {
  struct Case {
    std::vector<std::string> args;
    Role role;
    std::string folder;
  } cases[] = {
      {{"orvane"}, Role::Window, ""},
      {{"orvane", "--mcp"}, Role::Bridge, ""},
      {{"orvane", "--measure-dual-mono", "/x", "--mcp"}, Role::Bridge, ""},
      {{"orvane", "--soundminer", "--measure-dual-mono", "/x"}, Role::Proxy, ""},
      {{"orvane", "--soundminer", "--mcp"}, Role::Bridge, ""},
      {{"orvane", "--measure-dual-mono", "/x", "--measure-dual-mono", "/y"}, Role::Measure, "/x"},
      {{"orvane", "--measure-dual-mono", "--mcp"}, Role::Bridge, ""},
      {{"orvane", "--measure-dual-mono", "--soundminer"}, Role::Proxy, ""},
      {{"orvane", "--measure-dual-mono"}, Role::MeasureUsage, ""},
      {{"orvane", "/a", "--measure-dual-mono", "rel/dir/", "--other"}, Role::Measure, "rel/dir/"},
      {{"orvane", "--measure-dual-mono", ""}, Role::Measure, ""},
      {{"orvane", "--MCP"}, Role::Window, ""},
      {{"orvane", "--mcp=1"}, Role::Window, ""},
      {{"orvane", "-mcp"}, Role::Window, ""},
      {{"orvane", " --mcp"}, Role::Window, ""},
      {{"orvane", "--soundminer=/opt/sm"}, Role::Window, ""},
      {{"orvane", "--measure-dual-mono=/x"}, Role::Window, ""},
      {{"--mcp"}, Role::Bridge, ""},  // the program path takes part too
      {{"--measure-dual-mono"}, Role::MeasureUsage, ""},
  };
  for (const auto& c : cases) {
    auto choice = choose_role(c.args);
    EXPECT_EQ(choice.role, c.role) << testing::PrintToString(c.args);
    EXPECT_EQ(choice.folder, c.folder) << testing::PrintToString(c.args);
  }
}

TEST(Entry, TheExecutableChoosesItsRoleFromTheRealArguments) {
  TempHome home;
  auto env = home_env(home);
  // With this variable set, the program is expected to name its role on standard error and end,
  // without opening a window or measuring the folder.
  env.push_back("ORV_PRINT_ROLE=1");
  const std::string usage = "usage: Orvane --measure-dual-mono <folder> > results.csv\n";
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string err;
  } cases[] = {
      {{"orvane"}, 0, "role: window\n"},
      {{"orvane", "--measure-dual-mono", "/x", "--mcp"}, 0, "role: bridge\n"},
      {{"orvane", "--soundminer", "--measure-dual-mono", "/x"}, 0, "role: proxy\n"},
      {{"orvane", "--measure-dual-mono", "/x", "--measure-dual-mono", "/y"}, 0, "role: measure /x\n"},
      {{"--mcp", "x"}, 0, "role: bridge\n"},
      {{"orvane", "x", "--measure-dual-mono"}, 2, usage},
  };
  for (const auto& c : cases) {
    ProcessRun r = run_binary(c.argv, env);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.argv);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.argv);
    EXPECT_EQ(r.out, "") << testing::PrintToString(c.argv);
  }
  // Role choice alone touches no file: no log, no folders.
  EXPECT_FALSE(std::filesystem::exists(home.home() / ".local"));
}

TEST(Entry, UsageWithoutAFolderOnARealRun) {
  TempHome home;
  ProcessRun r = run_binary({"orvane", "--measure-dual-mono"}, home_env(home));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "usage: Orvane --measure-dual-mono <folder> > results.csv\n");
  EXPECT_EQ(r.out, "");
  // Started with standard output closed: the same answer.
  r = run_binary({"orvane", "--measure-dual-mono"}, home_env(home), Stdout::Closed);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "usage: Orvane --measure-dual-mono <folder> > results.csv\n");
}

// Finding no audio is a success: the header is still written, and the progress line goes to
// standard error so that standard output holds nothing but CSV.
TEST(Entry, MeasurementOfAFolderWithoutAudio) {
  TempHome home;
  TempDir empty;
  ProcessRun r = run_binary({"orvane", "--measure-dual-mono", empty.path().string()}, home_env(home));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Measuring 0 files under " + empty.path().string() + "\n");
  EXPECT_EQ(r.out, std::string(kReportHeader));
}

TEST(Entry, AClosedOutputPipeEndsWithOneErrorLine) {
  TempHome home;
  TempDir empty;
  ProcessRun r = run_binary({"orvane", "--measure-dual-mono", empty.path().string()}, home_env(home), Stdout::ClosedPipe);
  // Never killed by SIGPIPE.
  EXPECT_EQ(r.status, 1) << r.err;
  // Skips the first line and keeps the rest. Without a newline, npos + 1 wraps to 0, so the whole
  // text is kept and counts as zero lines.
  std::string last = r.err.substr(r.err.find('\n') + 1);
  EXPECT_EQ(line_count(last), 1u) << r.err;
}

TEST(Entry, TheReportIsWrittenInOrderAndWriteErrorsAreAnswered) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE* out = fdopen(fds[1], "w");
  // Nobody reads the pipe yet, which works because this short report fits in the pipe's buffer; a
  // much longer one would block the test.
  EXPECT_EQ(write_measurement_report(out, {"a.wav,wav", "b.flac,flac"}), std::nullopt);
  fclose(out);
  std::string text(4096, '\0');
  text.resize(static_cast<std::size_t>(read(fds[0], text.data(), text.size())));
  close(fds[0]);
  EXPECT_EQ(text, std::string(kReportHeader) + "a.wav,wav\nb.flac,flac\n");

  prepare_process();  // SIGPIPE ignored: a gone reader is a write error
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  out = fdopen(fds[1], "w");
  // So short a report would stay in the stream's buffer, so the error can be returned only if the
  // function flushes before it ends.
  EXPECT_EQ(write_measurement_report(out, {"a.wav"}), std::optional<std::string>("Broken pipe"));
  fclose(out);
}

TEST(Entry, AnEscapingExceptionGivesStatus101) {
  testing::internal::CaptureStderr();
  int status = run_guarded([]() -> int { throw std::logic_error("bad state"); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  EXPECT_EQ(err, "thread 'main' panicked at <unknown>:\nstd::logic_error: bad state\n");
  // A value returned normally passes through unchanged.
  EXPECT_EQ(run_guarded([] { return 7; }), 7);
}

TEST(EntryDeathTest, ClosedStandardDescriptorsAreReopenedOnDevNull) {
  // The "fast" style forks and runs the block directly in the child, so the test process keeps its
  // own descriptors. The child reports only through its exit status.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        close(0);
        close(1);
        prepare_process();
        char target[64] = {0};
        bool ok = fcntl(0, F_GETFD) != -1 && readlink("/proc/self/fd/1", target, sizeof target - 1) > 0 &&
                  std::string(target) == "/dev/null";
        _exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
