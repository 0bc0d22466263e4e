/*
 * Checks how the window program and the command-line program are found from each other's paths,
 * and that the process can name the folder it runs from. Temporary folders with and without the
 * command-line program stand in for two installations.
 */
#include "platform/program_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

using namespace orvane::platform;
using orvane::test::TempDir;

TEST(ProgramFiles, TheWindowProgramAnswersForTheCommandLineProgramBesideIt) {
  TempDir with, without;
  for (const auto& dir : {&with, &without}) orvane::test::write_file(*dir / "orvane-window", "");
  orvane::test::write_file(with / "orvane", "");
  chmod((with / "orvane").c_str(), 0755);
  EXPECT_EQ(window_program_beside("/opt/o/orvane"), "/opt/o/orvane-window");
  // The window program's path turns into its neighbour's only where that neighbour exists;
  // otherwise, and for other names, the path comes back unchanged.
  struct Case {
    std::string path, expected;
  } cases[] = {
      {(with / "orvane-window").string(), (with / "orvane").string()},
      {(without / "orvane-window").string(), (without / "orvane-window").string()},
      {(with / "orvane").string(), (with / "orvane").string()},
      {"/usr/bin/other", "/usr/bin/other"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_program_for(c.path), c.expected) << c.path;
}

TEST(ProgramFiles, ThisProcessKnowsTheFolderOfItsProgramFile) {
  // Both sides are made canonical so that links or relative parts in either path don't matter.
  EXPECT_EQ(std::filesystem::canonical(own_program_folder()), std::filesystem::canonical(ORV_TEST_PROGRAM_FOLDER));
}
