// A small Soundminer-style library for the processing tests: a catalogue in
// the user's Soundminer Databases folder (the user data folder points into a
// private folder for the whole test process, so the Trash and Soundminer's
// picture caches are private too), real WAV files beside it, and the
// application handle a run needs.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/events.h"
#include "database/app_state.h"
#include "database/catalogue.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace orvane::test {

namespace fs = std::filesystem;

// The process's private user data folder ($XDG_DATA_HOME), set before any
// test runs.
const fs::path& private_data_home();
// Its Trash folder of trashed files.
fs::path trash_files();

// 16-bit PCM WAV: every channel holds `channels[c]`.
Bytes wav16(std::uint32_t rate, const std::vector<std::vector<std::int16_t>>& channels);
std::vector<std::int16_t> tone(std::size_t frames, std::int16_t amp = 8000);
std::vector<std::int16_t> quiet(std::size_t frames);
std::vector<std::int16_t> join(std::vector<std::int16_t> a, const std::vector<std::int16_t>& b);
// Channels and sample rate read from a WAV's fmt chunk.
std::pair<std::uint16_t, std::uint32_t> wav_format(const fs::path& p);

struct Row {
  std::uint64_t id;
  std::string path;
  int channels = 2;
  int rate = 48000;
  // The file's length in frames: TotalFrames, and Duration as "MM:SS.mmm"
  // (rounded to the millisecond). None: three seconds.
  std::optional<std::uint64_t> frames = std::nullopt;
};

class Library {
 public:
  Library();
  ~Library();

  fs::path sounds() const { return root_.path() / "Sounds"; }
  fs::path archive() const { return root_.path() / "Archive"; }
  fs::path catalogue() const { return databases_ / "Library.sqlite"; }
  fs::path caches() const { return databases_.parent_path() / "Caches"; }
  std::string url() const { return "sqlite://" + catalogue().string(); }
  const fs::path& root() const { return root_.path(); }

  // The catalogue with these records (and playlist links of every record).
  void write_catalogue(const std::vector<Row>& rows);
  // Opens the catalogue as the application's source.
  void open();
  std::vector<std::uint64_t> ids(const fs::path& catalogue) const;
  std::string cell(const fs::path& catalogue, std::uint64_t id, const std::string& column) const;
  std::int64_t count(const fs::path& catalogue, const std::string& sql) const;

  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<database::SharedAppState> state = std::make_shared<database::SharedAppState>();
  core::AppHandle app;

 private:
  TempDir root_;
  fs::path databases_;
};

}  // namespace orvane::test
