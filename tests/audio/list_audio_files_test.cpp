/*
 * Tests the folder walk by building small trees in a temporary folder and checking which paths it
 * appends to the caller's vector. The files hold a single letter and no audio, so they can be
 * chosen by name alone. Results are sorted before comparison, because directory order is not
 * fixed.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "audio/dual_mono_measure.h"
#include "support/temp_dir.h"

using namespace orvane;
namespace fs = std::filesystem;
using orvane::test::TempDir;
using orvane::test::write_file;

TEST(ListAudioFiles, FindsTheFiveExtensionsInAnyCaseDepthFirst) {
  TempDir dir;
  for (const char* name : {"a.wav", "b.AIF", "c.aiff", "d.Flac", "e.WV", "f.mp3", "g.wav.txt", "noext", "k.aifc", "l.bwf",
                           "sub/h.wav", "sub/deeper/i.aiff", ".hidden.wav"})
    write_file(dir / name, "x");
  fs::create_directories(dir / "folder.wav");  // a folder is walked, never listed
  write_file(dir / "folder.wav" / "j.flac", "x");
  fs::create_directory_symlink(dir.path(), dir / "loop");  // links to folders are not followed

  std::vector<std::string> found;
  audio::list_audio_files(dir.path().string(), found);
  std::vector<std::string> sorted = found;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> expected;
  for (const char* name : {".hidden.wav", "a.wav", "b.AIF", "c.aiff", "d.Flac", "e.WV", "folder.wav/j.flac",
                           "sub/deeper/i.aiff", "sub/h.wav"})
    expected.push_back((dir / name).string());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);

  // A sub-folder's files come together, where the walk reaches the folder.
  auto pos = [&](const std::string& rel) {
    return std::find(found.begin(), found.end(), (dir / rel).string()) - found.begin();
  };
  // Adjacent in either order is enough. A missing path would give found.size(), but the comparison
  // above has already covered that.
  EXPECT_EQ(std::abs(pos("sub/h.wav") - pos("sub/deeper/i.aiff")), 1);
}

TEST(ListAudioFiles, AFolderThatCannotBeListedAddsNothing) {
  TempDir dir;
  // The entry already in the vector must survive, so the walk appends and does not clear. A
  // missing folder and a plain file given as the root both add nothing.
  std::vector<std::string> found{"kept"};
  audio::list_audio_files((dir / "missing").string(), found);
  write_file(dir / "file.wav", "x");
  audio::list_audio_files((dir / "file.wav").string(), found);
  EXPECT_EQ(found, std::vector<std::string>{"kept"});
}
