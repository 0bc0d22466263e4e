/*
 * Checks how a path is traced to the drive it lies on, whether that drive counts as offline, and
 * how a single file that can't be opened is described. The drive tests replace the mount table and
 * the folder that roots are looked up in, both settings of the whole process, through an object
 * that puts them back when it goes. Answers about drives are cached, so the cache is cleared
 * whenever that setting changes. The file status test works on real files and, for permissions, in
 * a child process.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_status.h"
#include "platform/volumes.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

using namespace orvane;
using namespace orvane::platform;

namespace {

// Roots are examined below a temporary folder, against a fake mount table.
class FakeVolumes {
 public:
  // The mount points are given as the paths under test, such as /mnt/nas, and stored with the
  // temporary folder in front. They are joined as text because the path operator / would drop the
  // folder before an absolute path. The reader keeps its own copy of the set, since it is called
  // after this constructor has returned.
  explicit FakeVolumes(std::vector<std::string> mounted) {
    std::unordered_set<std::string> points;
    for (const auto& m : mounted) points.insert(dir_.path().string() + m);
    set_mount_table_reader_for_testing([points] { return MountTable{points}; });
    set_volume_probe_prefix_for_testing(dir_.path());
    clear_volume_cache_for_testing();
  }
  // Clears the cache last, so that no answer found under the temporary folder reaches a later
  // test. The folder itself still exists at this point, as members are destroyed after this body.
  ~FakeVolumes() {
    set_mount_table_reader_for_testing(nullptr);
    set_volume_probe_prefix_for_testing(std::nullopt);
    clear_volume_cache_for_testing();
  }
  void make_folder(const std::string& p) { std::filesystem::create_directories(dir_.path().string() + p); }

 private:
  test::TempDir dir_;
};

}  // namespace

TEST(Volumes, RootsOfEveryForm) {
  // Repeated slashes and "." are ignored, while ".." gives no root. Case matters, so /volumes is
  // not /Volumes. Below /media and /run/media the root includes the user's folder and the drive's,
  // which is why /media/ann alone has none.
  struct Case {
    const char* path;
    std::optional<std::string> root;
  } cases[] = {
      {"/Volumes/Drive/SFX/a.wav", "/Volumes/Drive"},
      {"/Volumes/Drive", "/Volumes/Drive"},
      {"/Volumes/Drive/", "/Volumes/Drive"},
      {"/Volumes//Drive/x.wav", "/Volumes/Drive"},
      {"/Volumes/./Drive/x.wav", "/Volumes/Drive"},
      {"/media/ann/USB STICK/a.wav", "/media/ann/USB STICK"},
      {"/run/media/ann/Backup/a.wav", "/run/media/ann/Backup"},
      {"/mnt/library/a.wav", "/mnt/library"},
      {"/volumes/Drive/x.wav", std::nullopt},
      {"/Volumes", std::nullopt},
      {"/Volumes/../etc/passwd", std::nullopt},
      {"/media/ann", std::nullopt},
      {"/run/media/ann", std::nullopt},
      {"/home/ann/a.wav", std::nullopt},
      {"Volumes/Drive/a.wav", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(volume_root(c.path), c.root) << c.path;
}

// A drive is online only if its root folder exists and is also in the mount table; either one
// alone is not enough.
TEST(Volumes, MissingRootsAndPlainFoldersAreOffline) {
  FakeVolumes fake({"/Volumes/Mounted", "/mnt/nas"});
  fake.make_folder("/Volumes/Mounted");
  fake.make_folder("/Volumes/Unmounted");  // the folder is there but no drive on it
  fake.make_folder("/mnt/nas");
  EXPECT_FALSE(volume_offline("/Volumes/Mounted/SFX/a.wav"));
  EXPECT_TRUE(volume_offline("/Volumes/Unmounted/SFX/a.wav"));
  EXPECT_TRUE(volume_offline("/Volumes/Mac Drive/SFX/a.wav"));  // a Mac path, no such drive here
  EXPECT_FALSE(volume_offline("/mnt/nas/a.wav"));
  EXPECT_TRUE(volume_offline("/media/ann/Gone/a.wav"));
  EXPECT_FALSE(volume_offline("/home/ann/a.wav"));  // the start-up disk is never offline
}

TEST(Volumes, AnswersAreCachedPerRoot) {
  FakeVolumes fake({"/Volumes/Drive"});
  // The drive is in the mount table but its folder doesn't exist yet, so the first answer, which
  // is then cached, is offline.
  EXPECT_TRUE(volume_offline("/Volumes/Drive/a.wav"));
  fake.make_folder("/Volumes/Drive");
  // Still the cached answer: the drive was tested moments ago.
  EXPECT_TRUE(volume_offline("/Volumes/Drive/b.wav"));
  // Asking about the root itself looks again and sees the new folder, even while the cached answer
  // for its files still says offline.
  EXPECT_FALSE(volume_root_offline("/Volumes/Drive"));
  clear_volume_cache_for_testing();
  EXPECT_FALSE(volume_offline("/Volumes/Drive/b.wav"));
}

TEST(Volumes, MountInfoParsing) {
  // The mount point is the fifth field of each line. A space in it is written as \040, so the
  // second line must be decoded to "USB STICK" to match real paths.
  auto table = MountTable::parse_mountinfo(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 8:17 / /media/ann/USB\\040STICK rw,nosuid - vfat /dev/sdb1 rw\n"
      "41 22 0:50 / /mnt/nas rw - nfs server:/x rw\n");
  EXPECT_TRUE(table.contains("/"));
  EXPECT_TRUE(table.contains("/media/ann/USB STICK"));
  EXPECT_TRUE(table.contains("/mnt/nas"));
  // A folder above a mount point is not a mount point itself.
  EXPECT_FALSE(table.contains("/media/ann"));
  EXPECT_TRUE(MountTable::read_system().has_value());
}

TEST(FileStatus, OnlyAbsentFilesAreMissingAndUnreadableOnesSayWhy) {
  test::TempDir dir;
  test::write_file(dir / "a.wav", "x");
  // The link's target is its own name, so following it never ends.
  std::filesystem::create_symlink("loop", dir / "loop");
  const std::string long_name(300, 'n');  // longer than any file system allows a name
  struct Case {
    std::string path;
    FileLook look;
  };
  const Case cases[] = {
      {(dir / "a.wav").string(), {FileStatus::Present, UnreadableCause::None}},
      {(dir / "b.wav").string(), {FileStatus::Missing, UnreadableCause::None}},
      {(dir / "a.wav/inner").string(), {FileStatus::Missing, UnreadableCause::None}},  // not a folder
      {std::string("/tmp\0x", 6), {FileStatus::Missing, UnreadableCause::None}},
      {(dir / long_name / "c.wav").string(), {FileStatus::Unreadable, UnreadableCause::PathTooLong}},
      {(dir / "loop" / "c.wav").string(), {FileStatus::Unreadable, UnreadableCause::LinkLoop}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(look_at_file(c.path), c.look) << c.path;
    EXPECT_EQ(file_status(c.path), c.look.status) << c.path;
  }
  EXPECT_EQ(unreadable_cause_text(UnreadableCause::LinkLoop), "its links loop");
  // A folder that cannot be searched hides its files: they are not missing.
  std::filesystem::create_directories(dir / "locked");
  test::write_file(dir / "locked" / "c.wav", "x");
  ::chmod((dir / "locked").c_str(), 0);
  // Root may search a folder whatever its mode, so the look is taken in a child without
  // privileges, and only its verdict comes back.
  auto result = test::run_unprivileged(
      [&] {
        return look_at_file((dir / "locked" / "c.wav").string()) ==
               FileLook{FileStatus::Unreadable, UnreadableCause::NoPermission};
      },
      {dir.path()});
  ::chmod((dir / "locked").c_str(), 0755);
  // The mode is restored before this line because the skip leaves the test at once. Where
  // privileges can't be dropped, the result would say nothing about permissions.
  if (result == test::ChildResult::CannotDrop) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(result, test::ChildResult::Passed);
}
