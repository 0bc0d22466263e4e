// The per-record file check before a content scan.
#include <gtest/gtest.h>

#include "analysis/file_check.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace orvane::analysis {
namespace {

TEST(FileCheck, SlotsForMissingOfflineAndPresentFiles) {
  test::TempDir dir;
  test::write_bytes(dir / "here.wav", test::Bytes(10, 1));
  // This file really exists, so its empty slot can come only from the InvalidPath tag and not from
  // a failed lookup.
  test::write_bytes(dir / "known_missing.wav", test::Bytes(3, 1));
  auto record = [](std::string path, bool invalid = false) {
    records::FileRecord r;
    r.path = std::move(path);
    if (invalid) r.algorithms.insert(records::Algorithm::InvalidPath);
    return r;
  };
  const std::vector<records::FileRecord> records = {
      record((dir / "here.wav").string()),
      record((dir / "known_missing.wav").string(), true),  // tagged missing: not even looked at
      record("/Volumes/No Such Drive Here/a.wav"),
      record((dir / "gone.wav").string()),
  };
  // Slots line up with the records by index, and a record without a usable file keeps an empty
  // slot.
  const auto slots = check_file_consumer(records);
  ASSERT_EQ(slots.size(), 4u);
  ASSERT_TRUE(slots[0]);
  EXPECT_EQ(slots[0]->key, (dir / "here.wav").string());
  // Ten bytes of value 1 are no audio, yet the slot is filled: the check needs a path and a size,
  // not decodable content.
  EXPECT_EQ(slots[0]->size, 10u);
  EXPECT_FALSE(slots[1]);
  EXPECT_FALSE(slots[2]);
  EXPECT_FALSE(slots[3]);
}

}  // namespace
}  // namespace orvane::analysis
