// Processing a fresh demo library the way the Process window asks for it:
// one record of each exact-copy pair removed with its file trashed, a dual
// mono file stripped, a file trimmed and one downsampled, on a safety copy;
// then the copy, the source, the files, the Trash and the archive are
// checked against what was asked.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "processing/file_disposal.h"
#include "processing/library_fixture.h"
#include "processing/process_records.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

TEST(DemoProcessing, MarkedRecordsOfTheDemoLibraryProcessedOnASafetyCopy) {
  // The processing tests' library: a private data folder (and Trash) for the
  // process, the application handle and its state; the catalogue is the demo's.
  test::Library lib;
  auto cell = [&](const fs::path& db, std::uint64_t id, const char* column) { return lib.cell(db, id, column); };
  test::TempDir home;
  const fs::path root = home / "Demo Library";
  ASSERT_EQ(test::run(fmt::format("python3 '{}/scripts/demo_library.py' --quiet --root '{}' >/dev/null", ORV_SOURCE_DIR,
                                  root.string())),
            0);
  nlohmann::json manifest;
  std::ifstream(root / "manifest.json") >> manifest;
  const fs::path catalogue = manifest["catalogue"].get<std::string>();
  const auto& cases = manifest["cases"];

  processing::RemoveRequest req;
  req.clone = true;
  req.clone_tag = "thinned";
  req.delete_files = processing::FileDisposal::trash();
  std::vector<std::uint64_t> kept;
  for (const auto& group : cases["exact_copies"]["groups"]) {
    kept.push_back(group[0].get<std::uint64_t>());
    const auto id = group[1].get<std::uint64_t>();
    req.records.push_back(id);
    req.files.push_back(cell(catalogue, id, "FilePath"));
  }
  const auto dm = cases["dual_mono"]["ids"][0].get<std::uint64_t>();
  const auto trim = cases["trim_ends"]["ids"][0].get<std::uint64_t>();
  const auto down = cases["downsample"]["ids"][0].get<std::uint64_t>();
  req.dual_mono = {{dm, cell(catalogue, dm, "FilePath")}};
  req.strip_dual_mono = true;
  req.trims = std::vector<audio::DualMono>{{trim, cell(catalogue, trim, "FilePath")}};
  req.trim_pad = cases["trim_ends"]["trim_pad"].get<double>();
  req.downsamples = std::vector<audio::DownsampleJob>{{down, cell(catalogue, down, "FilePath"), 48000}};
  const fs::path archive = home / "Archive";
  fs::create_directories(archive);
  req.trim_originals = processing::FileDisposal::archive(archive);
  req.downsample_originals = processing::FileDisposal::archive(archive);
  const auto trim_before = test::read_bytes(req.trims->at(0).path);
  const auto down_before = test::read_bytes(req.downsamples->at(0).path);

  lib.state->lock()->db.open("sqlite://" + catalogue.string(), false);

  const auto result = processing::process_records(lib.app, *lib.state, req);
  const fs::path copy = catalogue.parent_path() / (catalogue.stem().string() + "_thinned.sqlite");
  EXPECT_EQ(result.db, "sqlite://" + copy.string());
  EXPECT_EQ(result.converted, (std::vector<std::uint64_t>{dm}));
  EXPECT_EQ(result.trimmed.size(), 1u);
  EXPECT_EQ(result.downsampled.size(), 1u);
  EXPECT_TRUE(result.failed.empty()) << result.failed[0];
  lib.state->lock()->db = database::Database{};

  // The copy has the changes; the source has none of them.
  for (std::size_t i = 0; i < req.records.size(); ++i) {
    EXPECT_EQ(cell(copy, req.records[i], "recid"), "<none>");
    EXPECT_EQ(cell(catalogue, req.records[i], "recid"), std::to_string(req.records[i]));
    EXPECT_FALSE(fs::exists(req.files[i])) << req.files[i];
    EXPECT_TRUE(fs::exists(test::trash_files() / fs::path(req.files[i]).filename()));
    EXPECT_TRUE(fs::exists(cell(copy, kept[i], "FilePath")));
  }
  EXPECT_EQ(cell(copy, dm, "Channels"), "1");
  EXPECT_NE(cell(catalogue, dm, "Channels"), "1");
  EXPECT_EQ(cell(copy, down, "SampleRate"), "48000");
  EXPECT_NE(cell(copy, trim, "Duration"), cell(catalogue, trim, "Duration"));
  EXPECT_EQ(test::read_bytes(processing::mirror_path_under(archive, req.trims->at(0).path)), trim_before);
  EXPECT_EQ(test::read_bytes(processing::mirror_path_under(archive, req.downsamples->at(0).path)), down_before);
  EXPECT_TRUE(fs::exists(test::trash_files() / fs::path(req.dual_mono[0].path).filename()));
}

}  // namespace
}  // namespace orvane
