/*
 * Starts a program through posix_spawn with two pipes and hands back its pid with the parent's
 * ends. Both pipes are created close-on-exec, so of them the child keeps just the copies that dup2
 * puts at 0 and 1. On success the caller owns both descriptors and has to reap the child.
 */
#include "mcp/soundminer/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace orvane::mcp {

std::variant<PipedChild, std::string> start_piped_child(const std::string& path, ChildStderr stderr_mode) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0) return std::string(std::strerror(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(in[0]);
    ::close(in[1]);
    return std::string(std::strerror(e));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (stderr_mode == ChildStderr::Discard) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling (SIGPIPE included).
  sigset_t all;
  // A signal ignored in this process would stay ignored across exec, while handled ones fall back
  // to the default by themselves. The signal mask is inherited too, hence the empty one below.
  sigemptyset(&all);
  sigaddset(&all, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  // posix_spawn returns the error number itself. The child's ends are closed by now in either
  // case: holding out[1] open would keep a reader from ever seeing end of file.
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return std::string(std::strerror(rc));
  }
  return PipedChild{pid, in[1], out[0]};
}

}  // namespace orvane::mcp
