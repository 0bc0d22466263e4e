/*
 * Exercises the settings store from the disk up: one object saves, and a second one opened on the
 * same file must read the same values. Content that is not a JSON object is refused and left as it
 * was, and a failed save leaves the value in memory unchanged. Stores opened by name through
 * SettingsStores are shared per path and must lie directly in its folder.
 */
#include "shell/settings_store.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace orvane::shell;
using orvane::test::read_file;
using orvane::test::TempDir;
using orvane::test::write_file;
using nlohmann::json;

TEST(SettingsStore, RoundTripThroughTheFile) {
  TempDir dir;
  // The Orvane folder does not exist yet, so saving has to create it.
  auto file = dir / "Orvane" / "orvn-save-store";
  {
    SettingsStore s(file);
    EXPECT_FALSE(s.get("results"));
    s.set("results", json::array({json::array({{{"id", 1}, {"filename", "a\"b.wav"}}})}));
    s.set("other", "x");
    // Null is a value like any other and does not remove the key, which is why two keys are
    // counted below.
    s.set("other", nullptr);
  }
  SettingsStore again(file);
  EXPECT_EQ(again.get("results")->at(0).at(0).at("filename"), "a\"b.wav");
  EXPECT_EQ(*again.get("other"), nullptr);
  EXPECT_EQ(json::parse(read_file(file)).size(), 2u);
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
    EXPECT_EQ(e.path().filename(), "orvn-save-store");  // no temporary file left
}

TEST(SettingsStore, DamagedFileIsReportedAndKept) {
  TempDir dir;
  // In turn: JSON cut short, valid JSON with an array at the top, and bytes that are not JSON.
  for (std::string damaged : {"{\"results\": [1, 2", "[1, 2]", "\x01\x02 not json"}) {
    auto file = dir / "orvn-save-store";
    write_file(file, damaged);
    try {
      SettingsStore s(file);
      FAIL() << "accepted " << damaged;
    } catch (const StoreError& e) {
      EXPECT_NE(std::string(e.what()).find("is damaged"), std::string::npos) << e.what();
    }
    SettingsStores stores(dir.path());
    EXPECT_THROW(stores.open("orvn-save-store"), StoreError);
    EXPECT_EQ(read_file(file), damaged);
  }
}

TEST(SettingsStore, FailedWriteKeepsTheOldValue) {
  TempDir dir;
  auto file = dir / "orvn-save-store";
  SettingsStore s(file);
  s.set("a", 1);
  std::filesystem::remove(file);
  std::filesystem::create_directories(file / "blocker");  // rename over a non-empty folder fails
  EXPECT_THROW(s.set("a", 2), StoreError);
  EXPECT_EQ(*s.get("a"), 1);
}

TEST(SettingsStore, StoresStayInTheirFolder) {
  TempDir dir;
  SettingsStores stores(dir.path());
  auto a = stores.open("orvn-save-store");
  // An absolute path to the same file yields the very same object, so two openers cannot hold
  // diverging copies.
  auto b = stores.open((dir / "orvn-save-store").string());
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->path(), dir / "orvn-save-store");
  for (std::string bad : {"", "../orvn-save-store", "/etc/passwd", "sub/orvn-save-store", ".", ".."})
    EXPECT_THROW(stores.open(bad), StoreError) << bad;
}
