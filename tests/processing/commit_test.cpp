// Putting converted files in place: the order of the reports, each disposal
// of the originals, failures that leave the file as it was, and the
// completion of a commit that a stopped run left half done.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "processing/commit_staged.h"
#include "processing/library_fixture.h"

namespace orvane::processing {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// A temporary folder in which a test lays out originals and their staged versions, and lists what
// is left afterwards.
struct Dir {
  test::TempDir dir;
  // An original with its content and a staged new version beside it.
  audio::StagedPair staged(const std::string& name, const std::string& old_text, const std::string& new_text) {
    const fs::path original = dir / name;
    // Lets a name such as "Rain/a.wav" bring its own subfolder.
    fs::create_directories(original.parent_path());
    write_file(original, old_text);
    // For a.wav in process 4321 the first name is ".a.velcodex-4321-0.wav". The process id tells
    // whose file it is, and the counter keeps names apart within one test.
    const fs::path s = original.parent_path() / fmt::format(".{}.velcodex-{}-{}{}", original.stem().string(), ::getpid(),
                                                            counter++, original.extension().string());
    write_file(s, new_text);
    return {original, s};
  }
  // Directory order is unspecified, so the names are sorted. Hidden files are listed too, which is
  // how a staged file left behind would show up.
  std::vector<std::string> names(const fs::path& folder) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  int counter = 0;
};

TEST(CommitStaged, ReportsJobFailuresAndEmptyRecordsFirstThenPlacedRecords) {
  Dir d;
  auto a = d.staged("a.wav", "old a", "new a");
  std::vector<StepOutcome> outcomes{
      StepOutcome::success(1, {a}),
      StepOutcome::failure(2, "/b.wav: not a WAV file"),
      StepOutcome::success(3, {}),
  };
  std::vector<CommitResult> results{CommitResult::failure("earlier")};
  commit_staged(std::move(outcomes), FileDisposal::remove(), results);
  // Results are appended, so the earlier entry stays in front. Record 1 was given first but comes
  // last, because its file has to be put in place.
  EXPECT_EQ(results, (std::vector<CommitResult>{CommitResult::failure("earlier"), CommitResult::failure("/b.wav: not a WAV file"),
                                                CommitResult::success(3), CommitResult::success(1)}));
  EXPECT_EQ(read_file(a.original), "new a");
  // The staged file is gone: it became a.wav.
  EXPECT_EQ(d.names(d.dir.path()), (std::vector<std::string>{"a.wav"}));

  std::vector<CommitResult> none;
  commit_staged({}, FileDisposal::trash(), none);
  EXPECT_TRUE(none.empty());
}

TEST(CommitStaged, KeepIsRefusedBecauseTheNewVersionWouldReplaceTheOriginal) {
  Dir d;
  auto a = d.staged("a.wav", "old a", "new a");
  std::vector<CommitResult> results;
  commit_staged({StepOutcome::success(1, {a})}, FileDisposal::keep(), results);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].done);
  EXPECT_EQ(results[0].text.rfind(a.original.string() + ": the original can't be kept where it is", 0), 0u) << results[0].text;
  EXPECT_EQ(read_file(a.original), "old a");
  // The refusal also clears the staged version away.
  EXPECT_EQ(d.names(d.dir.path()), (std::vector<std::string>{"a.wav"}));
}

TEST(CommitStaged, ArchiveAndTrashKeepTheOriginalsAndPlaceTheNewVersions) {
  // Must outlive the commits below, so that trashed files land in its private folder.
  test::Library lib;  // private Trash
  Dir d;
  auto a = d.staged("Rain/a.wav", "old a", "new a");
  auto b = d.staged("Rain/b.wav", "old b", "new b");
  std::vector<CommitResult> results;
  const fs::path archive = d.dir / "Archive";
  commit_staged({StepOutcome::success(1, {a})}, FileDisposal::archive(archive), results);
  // The second call adds to the same list, so both results are checked together.
  commit_staged({StepOutcome::success(2, {b})}, FileDisposal::trash(), results);
  EXPECT_EQ(results, (std::vector<CommitResult>{CommitResult::success(1), CommitResult::success(2)}));
  EXPECT_EQ(read_file(a.original), "new a");
  // The archive repeats the original's folder path below its root, so the old file is looked for
  // through the mirrored path.
  EXPECT_EQ(read_file(mirror_path_under(archive, a.original)), "old a");
  EXPECT_EQ(read_file(b.original), "new b");
  EXPECT_EQ(read_file(test::trash_files() / "b.wav"), "old b");
  EXPECT_EQ(d.names(d.dir / "Rain"), (std::vector<std::string>{"a.wav", "b.wav"}));
}

TEST(CommitStaged, AnOriginalThatCannotBeArchivedStaysAsItWas) {
  Dir d;
  auto a = d.staged("a.wav", "old a", "new a");
  // A plain file stands where the archive folder should be, so the archiving has to fail.
  write_file(d.dir / "NotAFolder", "x");
  std::vector<CommitResult> results;
  commit_staged({StepOutcome::success(1, {a})}, FileDisposal::archive(d.dir / "NotAFolder"), results);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].text.rfind(a.original.string() + ": couldn't archive the original, so the file was left as it was (", 0),
            0u)
      << results[0].text;
  EXPECT_EQ(read_file(a.original), "old a");
  // Upper case sorts before lower case in byte order.
  EXPECT_EQ(d.names(d.dir.path()), (std::vector<std::string>{"NotAFolder", "a.wav"}));
}

TEST(CommitStaged, ASplitSetWithOneFailedFileIsNotDone) {
  Dir d;
  // The two sides lie in different folders so that the archive can be blocked for one and stay
  // open for the other.
  auto l = d.staged("A/Hum.L.wav", "old L", "new L");
  auto r = d.staged("B/Hum.R.wav", "old R", "new R");
  // R's archive folder cannot be made: a file holds its name.
  const fs::path blocked = mirror_path_under(d.dir / "Archive", d.dir / "B");
  // The parent must be there before the blocking file can be written into it.
  fs::create_directories(blocked.parent_path());
  write_file(blocked, "x");
  std::vector<CommitResult> results;
  commit_staged({StepOutcome::success(9, {l, r})}, FileDisposal::archive(d.dir / "Archive"), results);
  // Both files belong to one record, so they share one result.
  ASSERT_EQ(results.size(), 1u) << results[0].text;
  EXPECT_FALSE(results[0].done);
  EXPECT_NE(results[0].text.find("Hum.R.wav: couldn't archive"), std::string::npos) << results[0].text;
  // The left side was already in place and is not taken back when the right side fails.
  EXPECT_EQ(read_file(l.original), "new L");
  EXPECT_EQ(read_file(r.original), "old R");
}

TEST(InterruptedCommit, ReadyVersionsArePlacedOrDroppedAndDeadWritersFilesCleared) {
  test::TempDir dir;
  // Original disposed of, new version ready: put in place.
  write_file(ready_path_for(dir / "gone.wav"), "new gone");
  // Original still there: the ready file is dropped, the original kept.
  write_file(dir / "here.wav", "old here");
  write_file(ready_path_for(dir / "here.wav"), "new here");
  // Half-written staged files: of a process that is gone, and of this one.
  pid_t dead = ::fork();
  // The child leaves through _exit so that it runs none of the test program's own exit handlers.
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  write_file(dir / fmt::format(".x.velcodex-{}-1.wav", dead), "partial");
  // This process is running, so its staged file counts as still being written and must survive.
  const fs::path mine = dir / fmt::format(".y.velcodex-{}-1.wav", ::getpid());
  write_file(mine, "being written");

  // here.wav is not in the list, yet its ready file is dropped: the cleanup covers the folders of
  // the given paths. other.wav has neither an original nor a ready version and adds nothing to the
  // answer.
  auto placed = finish_interrupted_commits({(dir / "gone.wav").string(), (dir / "other.wav").string()});
  EXPECT_EQ(placed, (std::vector<fs::path>{dir / "gone.wav"}));
  EXPECT_EQ(read_file(dir / "gone.wav"), "new gone");
  EXPECT_EQ(read_file(dir / "here.wav"), "old here");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The dot sorts before letters, so the surviving staged file comes first.
  EXPECT_EQ(names, (std::vector<std::string>{mine.filename().string(), "gone.wav", "here.wav"}));
}

}  // namespace
}  // namespace orvane::processing
