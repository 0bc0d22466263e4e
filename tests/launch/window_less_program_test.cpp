// The command-line program runs its window-less roles without the window's
// libraries, and hands the window role to the window program beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

using orvane::test::TempHome;

namespace {

struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
  int err = -1;  // its standard error
};

// Starts the built command-line program (or `program`) with `args`, in the
// given home, without a display.
Child start(const std::vector<std::string>& args, const TempHome& home, const std::string& program = ORV_BINARY) {
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("ORV_PRINT_ROLE=") ||
        v.starts_with("HOME=") || v.starts_with("XDG_") || v.starts_with("ASAN_OPTIONS="))
      continue;
    env.emplace_back(v);
  }
  env.push_back("HOME=" + home.home().string());
  env.push_back("XDG_DATA_HOME=" + (home.home() / ".local/share").string());
  env.push_back("XDG_STATE_HOME=" + (home.home() / ".local/state").string());
  env.push_back("XDG_CACHE_HOME=" + (home.home() / ".cache").string());
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    std::vector<char*> argv, envp;
    std::string path = program;
    argv.push_back(path.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  c.in = in[1];
  c.out = out[0];
  c.err = err[0];
  return c;
}

// One line from `fd`, waiting at most 30 s.
std::string read_line(int fd) {
  std::string line;
  char ch;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30'000) != 1) break;
    if (read(fd, &ch, 1) != 1 || ch == '\n') break;
    line += ch;
  }
  return line;
}

std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, std::size_t(n));
  return text;
}

int wait_status(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// The shared libraries of the window: its toolkit, its web view and what
// only they bring in.
const char* const kWindowLibraries[] = {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk",
                                        "libsoup", "libcairo", "libpango", "libX11"};

}  // namespace

// Starts `program --mcp` and has it answer `initialize` (by then it holds
// every library it will ever load); none of `absent` may be in its memory map.
void expect_unmapped_once_answering(const std::string& program, const std::vector<std::string>& absent) {
  TempHome home;
  Child bridge = start({"--mcp"}, home, program);
  const std::string request =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
      "\n";
  ASSERT_EQ(write(bridge.in, request.data(), request.size()), ssize_t(request.size()));
  const std::string answer = read_line(bridge.out);
  EXPECT_NE(answer.find(R"("id":1)"), std::string::npos) << answer;

  std::ifstream maps("/proc/" + std::to_string(bridge.pid) + "/maps");
  std::string maps_text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  ASSERT_NE(maps_text.find("libc.so"), std::string::npos) << "the maps were not read";
  for (const auto& name : absent) EXPECT_EQ(maps_text.find(name), std::string::npos) << name;

  close(bridge.in);
  EXPECT_EQ(wait_status(bridge.pid), 0);
  close(bridge.out);
  close(bridge.err);
}

TEST(WindowLessProgram, TheBridgeRunsWithoutAnyLibraryOfTheWindow) {
  std::vector<std::string> absent(std::begin(kWindowLibraries), std::end(kWindowLibraries));
  absent.push_back("orvane-window");
  expect_unmapped_once_answering(ORV_BINARY, absent);
}

// FFmpeg's libraries (and the many they bring) are loaded by the general
// decoder when it first decodes, never when a program starts: not even the
// window program, which links everything else, has them at its start.
TEST(WindowLessProgram, FfmpegIsNotLoadedAtStart) {
  const std::string window_program = (std::filesystem::path(ORV_BINARY).parent_path() / "orvane-window").string();
  expect_unmapped_once_answering(window_program, {"libavformat", "libavcodec", "libavutil", "libswresample"});
}

TEST(WindowLessProgram, TheWindowRoleIsHandedToTheWindowProgramBesideIt) {
  const std::filesystem::path window = std::filesystem::path(ORV_BINARY).parent_path() / "orvane-window";
  ASSERT_TRUE(std::filesystem::exists(window));
  TempHome home;
  // No display: the window program itself says that it cannot show its
  // window, with its own status.
  Child app = start({}, home);
  close(app.in);
  const std::string err = read_all(app.err);
  EXPECT_EQ(wait_status(app.pid), 1) << err;
  EXPECT_NE(err.find("cannot open the display"), std::string::npos) << err;
  close(app.out);
  close(app.err);
}
