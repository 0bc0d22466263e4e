/*
 * Checks the helpers that decide whether two paths, keys or files are the same, along with the
 * guard that keeps transfers and searches apart. Keys are NFC text, while names on disk keep their
 * own bytes, so a key has to be led back to the real name before the file is touched. Signatures
 * reduce a file, or a split set, to one size and one modification time. The transfer flags and the
 * split set registry are global, so the tests put them back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <fcntl.h>

#include "store/file_signature.h"
#include "store/path_key.h"
#include "audio/split/split_names.h"
#include "store/search_running.h"
#include "store/store_error.h"
#include "store/transfer_flags.h"
#include "support/temp_dir.h"

namespace orvane::store {
namespace {

using orvane::test::TempDir;
using orvane::test::write_file;

TEST(PathCompare, ComponentWiseEquality) {
  struct Case {
    const char* a;
    const char* b;
    bool eq;
  };
  // Doubled slashes, a trailing slash and "." after the start are dropped. ".." is kept, because
  // behind a symbolic link it need not lead back to the folder written before it. A leading "./"
  // counts as a component, and so does case.
  const Case cases[] = {
      {"/a//b/", "/a/b", true},  {"/a/./b", "/a/b", true}, {"/a/../b", "/b", false},
      {"/A", "/a", false},        {"a/b", "/a/b", false},   {"./a", "a", false},
      {"/a/b/.", "/a/b", true},   {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(path_eq(c.a, c.b), c.eq) << c.a << " vs " << c.b;
}

TEST(PathCompare, SameFileResolvesLinks) {
  TempDir dir;
  write_file(dir / "real.sqlite", "x");
  fs::create_directory_symlink(dir.path(), dir / "link");
  EXPECT_TRUE(same_file(dir / "real.sqlite", dir / "link" / "real.sqlite"));
  EXPECT_FALSE(same_file(dir / "real.sqlite", dir / "missing"));
  // Neither path can be resolved here, so the comparison falls back to the written components,
  // where the trailing slash does not matter.
  EXPECT_TRUE(same_file(dir / "missing/", dir / "missing"));
}

TEST(TransferFlags, OneTransferAtATimeAndNeverDuringASearch) {
  TRANSFER_CANCEL = true;
  {
    auto guard = TransferGuard::begin();
    EXPECT_TRUE(TRANSFER_RUNNING);
    EXPECT_FALSE(TRANSFER_CANCEL);  // a stale cancel request is cleared
    try {
      TransferGuard::begin();
      ADD_FAILURE();
    } catch (const StoreError& e) {
      EXPECT_STREQ(e.what(), "An import or export is already running.");
    }
    // The refused second begin must not clear the flag that the first guard still owns; only the
    // end of that guard's scope does.
    EXPECT_TRUE(TRANSFER_RUNNING);
  }
  EXPECT_FALSE(TRANSFER_RUNNING);
  store::SEARCH_RUNNING = true;
  TRANSFER_CANCEL = true;
  try {
    TransferGuard::begin();
    ADD_FAILURE();
  } catch (const StoreError& e) {
    EXPECT_STREQ(e.what(), "A search is running. Try again once it has finished.");
  }
  EXPECT_FALSE(TRANSFER_RUNNING);
  // A refused begin leaves the cancel flag as it was, so the search check comes before any flag is
  // changed.
  EXPECT_TRUE(TRANSFER_CANCEL);
  store::SEARCH_RUNNING = false;
  TRANSFER_CANCEL = false;
}

TEST(PathKey, NfcAndLossyKeys) {
  // An "e" followed by the combining accent U+0301 becomes the single character U+00E9, so both
  // spellings share one key.
  EXPECT_EQ(store::nfc_path_string(std::string("/x/caf\x65\xcc\x81.wav")), "/x/caf\xc3\xa9.wav");
  EXPECT_EQ(store::nfc_path_string(std::string("/x/caf\xc3\xa9.wav")), "/x/caf\xc3\xa9.wav");
  // Bytes that are not UTF-8 keep their own key: the readable text, a NUL and
  // the bytes in hex, so names differing only in such bytes stay apart.
  EXPECT_EQ(store::nfc_path_string(std::string("/x/\xff\xfe.wav")),
            std::string("/x/\xef\xbf\xbd\xef\xbf\xbd.wav") + '\0' + "2f782ffffe2e776176");
  // Both names read the same once the bad byte is replaced by U+FFFD; only the hex part, with e9
  // or e8, tells them apart.
  EXPECT_NE(store::nfc_path_string(std::string("/x/Caf\xe9.wav")), store::nfc_path_string(std::string("/x/Caf\xe8.wav")));
  EXPECT_EQ(store::lossy_utf8(std::string("a\xc3")), "a\xef\xbf\xbd");
}

// On Linux the name on disk keeps its own form; the key is NFC, and whether
// the file exists is asked of the name on disk.
TEST(PathKey, RealPathOfAKeyFindsDecomposedNamesOnDisk) {
  TempDir dir;
  const std::string decomposed_dir = "Cafe\xcc\x81";
  const std::string decomposed_file = "sce\xcc\x80ne.wav";
  fs::path real = dir / decomposed_dir / decomposed_file;
  write_file(real, "abc");
  std::string key = store::nfc_path_string(real);
  EXPECT_NE(key, real.string());
  // Linux compares names byte by byte, so the composed key does not open the decomposed file.
  EXPECT_FALSE(fs::exists(key));
  EXPECT_EQ(store::real_path_of_key(key), real);
  EXPECT_EQ(store::real_path_of_key(real.string()), real);
  // The folder is found through its other spelling, but the last component has no match, so there
  // is no result.
  EXPECT_EQ(store::real_path_of_key((dir / "Caf\xc3\xa9" / "other.wav").string()), std::nullopt);
  EXPECT_EQ(store::real_path_of_key((dir / "missing.wav").string()), std::nullopt);

  // A name that is not UTF-8: its key leads back to its own bytes only.
  const fs::path latin1 = dir / "Caf\xe9" / "x.wav";
  write_file(latin1, "abc");
  EXPECT_EQ(store::real_path_of_key(store::nfc_path_string(latin1)), latin1);
  EXPECT_EQ(store::real_path_of_key(store::nfc_path_string(dir / "Caf\xe8" / "x.wav")), std::nullopt);
}

// Sets access and modification time alike. It returns void because ASSERT_EQ leaves the function
// with a plain return.
void set_mtime(const fs::path& p, long sec, long nsec) {
  timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(FileSignature, SizeTimeAndSplitSets) {
  TempDir dir;
  write_file(dir / "a.L.wav", std::string(10, 'a'));
  write_file(dir / "a.R.wav", std::string(11, 'a'));
  write_file(dir / "a.C.wav", std::string(12, 'a'));
  set_mtime(dir / "a.L.wav", 1000, 5);
  set_mtime(dir / "a.R.wav", 3000, 7);
  set_mtime(dir / "a.C.wav", 2000, 0);
  auto single = store::file_signature(dir / "a.L.wav");
  ASSERT_TRUE(single);
  EXPECT_EQ(single->size, 10u);
  EXPECT_EQ(single->mtime_ns, 1000'000'000'005LL);
  // A set adds up the sizes, 10 + 11 + 12 = 33, and takes the latest time, here that of the first
  // partner at 3000 s and 7 ns. A change to the size of one channel thus alters the sum.
  auto set = store::file_signature_with_partners(dir / "a.L.wav", {dir / "a.R.wav", dir / "a.C.wav"});
  ASSERT_TRUE(set);
  EXPECT_EQ(set->size, 33u);
  EXPECT_EQ(set->mtime_ns, 3000'000'000'007LL);
  // One missing partner voids the whole set; a partial sum would pass for a valid signature.
  EXPECT_FALSE(store::file_signature_with_partners(dir / "a.L.wav", {dir / "a.X.wav"}));
  // Once the path is registered, file_signature includes the partners by itself and gives the same
  // 33 bytes as the explicit list.
  audio::add_split_set_path((dir / "a.L.wav").native());
  auto registered = store::file_signature(dir / "a.L.wav");
  // Cleared before the assertions, since a failing ASSERT_TRUE would leave the test and keep the
  // entry for later ones.
  audio::clear_split_set_paths_for_testing();
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->size, 33u);
  EXPECT_EQ(registered->mtime_ns, 3000'000'000'007LL);
  // Ten seconds before 1970: a negative time gives no signature, just like a missing file.
  set_mtime(dir / "a.C.wav", -10, 0);
  EXPECT_FALSE(store::file_signature(dir / "a.C.wav"));
  EXPECT_FALSE(store::file_signature(dir / "none.wav"));
}

}  // namespace
}  // namespace orvane::store
