/*
 * Checks the text left behind by a crash. The pieces are tested first by direct calls:
 * description, thread name, exception text and backtrace. Then a child process dies from an
 * uncaught exception on a worker thread, and its log file must hold them together.
 */
#include "launch/panic_hook.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "core/log.h"
#include "app/log_file.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::launch;
using orvane::app::kLogFileName;
using orvane::app::LogFileOptions;
using orvane::app::open_log_file;
using orvane::test::read_file;
using orvane::test::TempDir;

TEST(PanicHook, DescriptionAndThreadNames) {
  EXPECT_EQ(panic_description("src/a.cpp:3:9", ""), "panicked at src/a.cpp:3:9");
  EXPECT_EQ(panic_description("src/a.cpp:3:9", "boom"), "panicked at src/a.cpp:3:9:\nboom");
  EXPECT_EQ(current_thread_name(), "main");
  // Each thread is joined at once, so these are written before the checks read them.
  std::string named, unnamed;
  std::thread([&] {
    pthread_setname_np(pthread_self(), "orvan-scan");
    named = current_thread_name();
  }).join();
  std::thread([&] {
    // On Linux a new thread inherits its creator's name, so it has to be cleared to reach the
    // unnamed case.
    pthread_setname_np(pthread_self(), "");
    unnamed = current_thread_name();
  }).join();
  EXPECT_EQ(named, "orvan-scan");
  EXPECT_EQ(unnamed, "unnamed");
  EXPECT_EQ(describe_exception(std::make_exception_ptr(std::runtime_error("disk gone"))),
            "std::runtime_error: disk gone");
  // A thrown int carries no message, so only its type is described.
  EXPECT_EQ(describe_exception(std::make_exception_ptr(42)), "exception of type int");
  EXPECT_NE(capture_backtrace().find('\n'), std::string::npos);
}

TEST(PanicHookDeathTest, AnUncaughtExceptionOnAWorkerIsLoggedWithABacktrace) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  EXPECT_EXIT(
      {
        LogFileOptions o;
        o.dir = dir.path();
        core::log::install(open_log_file(o));
        install_panic_hook();
        std::thread([] {
          pthread_setname_np(pthread_self(), "orvan-worker");
          throw std::runtime_error("index out of range");
        }).join();
      },
      testing::KilledBySignal(SIGABRT), "index out of range");
  // The parent reads the file after the child has aborted, so the entry must reach the file before
  // the process dies.
  std::string text = read_file(dir / kLogFileName);
  EXPECT_NE(text.find("[ERROR][orvan_lib::logging] PANIC on thread 'orvan-worker': panicked at <unknown>:\n"
                      "std::runtime_error: index out of range\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("   0: "), std::string::npos) << text;
}
