// The process table read from /proc: this test's own process is in it with
// its parent, user and program, and a name with spaces and parentheses does
// not confuse the reading of the parent.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/process_table.h"

namespace orvane::platform {
namespace {

const ProcessInfo* find(const std::vector<ProcessInfo>& table, pid_t pid) {
  for (const auto& p : table)
    if (p.pid == pid) return &p;
  return nullptr;
}

TEST(ProcessTable, ReadsThisProcessAndAChildWithAnOddName) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_NAME, "a) b (c", 0, 0, 0);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto table = process_table();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_TRUE(table);

  const ProcessInfo* me = find(*table, ::getpid());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->ppid, ::getppid());
  EXPECT_EQ(me->uid, ::getuid());
  EXPECT_EQ(me->exe, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(current_executable_path(), me->exe);

  const ProcessInfo* kid = find(*table, child);
  ASSERT_NE(kid, nullptr);
  EXPECT_EQ(kid->name, "a) b (c");
  EXPECT_EQ(kid->ppid, ::getpid());
}

}  // namespace
}  // namespace orvane::platform
