/*
 * Runs the check directly or in a forked child, whose exit status carries the verdict back to the
 * waiting parent.
 */
#include "support/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::test {

ChildResult run_unprivileged(const std::function<bool()>& check, std::initializer_list<std::filesystem::path> open_up) {
  if (::geteuid() != 0) return check() ? ChildResult::Passed : ChildResult::Failed;
  for (const auto& dir : open_up) {
    std::error_code ec;
    std::filesystem::permissions(dir, std::filesystem::perms::all, ec);
  }
  pid_t child = ::fork();
  if (child < 0) return ChildResult::CannotDrop;
  if (child == 0) {
    ::setgroups(0, nullptr);  // root's supplementary groups go too
    // The group goes first, since a process that has given up root may no longer change it. Status
    // 3 keeps a failed drop apart from the check's own 0 and 1.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  // A child killed by a signal, such as a crash in the check, counts as failed.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return ChildResult::Failed;
  switch (WEXITSTATUS(status)) {
    case 0: return ChildResult::Passed;
    case 3: return ChildResult::CannotDrop;
    default: return ChildResult::Failed;
  }
}

}  // namespace orvane::test
