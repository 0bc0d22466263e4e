// A processing run killed with SIGKILL at many points (every point between
// its file and database operations, then random moments) over a library of
// real files: after each kill the catalogue opens and reads through the
// application's own commands (nothing else touches it first) and is whole,
// a record still there keeps its file, no original is lost or half-written,
// and a second run finishes the work with every row agreeing with its file.
// A metadata replace killed at random moments likewise leaves a catalogue
// that opens and reads, with all of the replacement or none of it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>

#include "core/command_table.h"
#include "database/database_commands.h"
#include "processing/checkpoint.h"
#include "processing/commit_staged.h"
#include "processing/library_fixture.h"
#include "processing/metadata_commands.h"
#include "processing/process_records.h"

namespace orvane::processing {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::read_bytes;
using test::write_bytes;

constexpr int kRemoved = 6;
constexpr std::size_t kQuietFrames = 36000;  // 0.75 s at 48 kHz on each side of a trimmed sound
constexpr std::size_t kSoundFrames = 9600;

// Frames of a WAV: its data chunk's size over the block size of its fmt chunk.
std::uint64_t wav_frames(const fs::path& p) {
  const Bytes b = read_bytes(p);
  auto le16 = [&](std::size_t o) { return static_cast<std::uint32_t>(b[o] | (b[o + 1] << 8)); };
  auto le32 = [&](std::size_t o) { return le16(o) | (le16(o + 2) << 16); };
  std::uint32_t block = 0;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at) + 4);
    const std::uint32_t size = le32(at + 4);
    if (id == "fmt ") block = le16(at + 8 + 12);
    if (id == "data") return block ? size / block : 0;
    at += 8 + size + (size & 1);
  }
  return 0;
}

// Makes every SQLite connection of this process write its journal's header
// at once and keep only a few pages in memory, so that a process killed
// between writing rows and committing them leaves a hot journal (and pages
// already written into the file) to undo, as a kill during a commit does.
// For the children of the kills at checkpoints inside a transaction.
extern "C" int write_journal_at_once(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_exec(db, "PRAGMA synchronous = OFF; PRAGMA cache_size = 10", nullptr, nullptr, nullptr);
  return SQLITE_OK;
}
void hot_journals_when_killed() { sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(write_journal_at_once)); }

bool hot_journal_beside(const fs::path& catalogue) {
  std::ifstream journal(catalogue.string() + "-journal", std::ios::binary);
  char first = 0;
  return journal && journal.get(first) && first != 0;
}

// Runs `work` in a forked child, which ends with status 0 when it returns
// and 1 when it throws; `delay_us` > 0 kills the child after that long.
// Answers whether the child ended by itself with success.
bool finished_in_child(const std::function<void()>& work, int delay_us) {
  pid_t pid = ::fork();
  if (pid == 0) {
    try {
      work();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  if (delay_us > 0) {
    ::usleep(static_cast<useconds_t>(delay_us));
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The application's own commands on the catalogue, as the window calls them
// after a restart: open, size, columns.
struct Commands {
  core::CommandTable table{core::make_inline_task_runner()};
  explicit Commands() { database::register_database_commands(table); }
  core::CommandReply call(const core::AppHandle& app, const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    core::CommandReply out;
    table.dispatch(app, name, std::move(args), [&](core::CommandReply r) { out = std::move(r); });
    return out;
  }
};

// Opens the catalogue through the commands before anything else reads it and
// answers what is wrong, or empty; `size` gets the record count it reports.
std::string reopen_through_commands(test::Library& lib, std::int64_t& size) {
  Commands c;
  auto opened = c.call(lib.app, "open_db", {{"url", lib.url()}, {"isCompare", false}});
  if (!opened.ok) return "open_db: " + opened.value.dump();
  auto counted = c.call(lib.app, "get_db_size");
  size = counted.ok ? counted.value.get<std::int64_t>() : -1;
  auto columns = c.call(lib.app, "get_columns");
  if (!columns.ok) return "get_columns: " + columns.value.dump();
  // A journal may stay behind, but no longer a hot one (its first byte is
  // zero once it holds nothing to undo).
  if (hot_journal_beside(lib.catalogue())) return "a hot journal is still there after opening";
  c.call(lib.app, "close_db");
  return {};
}

struct Fixture {
  test::Library lib;
  std::vector<std::pair<fs::path, Bytes>> removed;  // files of removed records
  std::vector<std::pair<fs::path, Bytes>> converted;  // originals of converted files
  RemoveRequest req;

  explicit Fixture(FileDisposal disposal) {
    const fs::path s = lib.sounds();
    std::vector<test::Row> rows;
    for (int i = 0; i < kRemoved; ++i) {
      const fs::path p = s / fmt::format("Folder {}", i % 3) / fmt::format("gone {}.wav", i);
      Bytes b = test::wav16(48000, {test::tone(480 + i)});
      fs::create_directories(p.parent_path());
      write_bytes(p, b);
      removed.emplace_back(p, b);
      rows.push_back({static_cast<std::uint64_t>(100 + i), p.string()});
      req.records.push_back(100 + i);
      req.files.push_back(p.string());
    }
    for (int i = 0; i < 2; ++i) {
      const fs::path p = s / fmt::format("dm {}.wav", i);
      Bytes b = test::wav16(48000, {test::tone(2400 + i), test::tone(2400 + i)});
      write_bytes(p, b);
      converted.emplace_back(p, b);
      rows.push_back({static_cast<std::uint64_t>(200 + i), p.string(), 2, 48000, 2400 + static_cast<std::uint64_t>(i)});
      req.dual_mono.push_back({static_cast<std::uint64_t>(200 + i), p.string()});
    }
    for (int i = 0; i < 2; ++i) {
      const fs::path p = s / fmt::format("hi {}.wav", i);
      Bytes b = test::wav16(96000, {test::tone(9600 + i)});
      write_bytes(p, b);
      converted.emplace_back(p, b);
      rows.push_back({static_cast<std::uint64_t>(300 + i), p.string(), 1, 96000, 9600 + static_cast<std::uint64_t>(i)});
      req.downsamples = req.downsamples.value_or(std::vector<audio::DownsampleJob>{});
      req.downsamples->push_back({static_cast<std::uint64_t>(300 + i), p.string(), 48000});
    }
    for (int i = 0; i < 2; ++i) {
      const fs::path p = s / fmt::format("long {}.wav", i);
      const auto sound = test::join(test::join(test::quiet(kQuietFrames), test::tone(kSoundFrames)), test::quiet(kQuietFrames));
      Bytes b = test::wav16(48000, {sound});
      write_bytes(p, b);
      converted.emplace_back(p, b);
      rows.push_back({static_cast<std::uint64_t>(400 + i), p.string(), 1, 48000, sound.size()});
      req.trims = req.trims.value_or(std::vector<audio::DualMono>{});
      req.trims->push_back({static_cast<std::uint64_t>(400 + i), p.string()});
    }
    rows.push_back({1, (s / "kept.wav").string(), 1, 48000, 480});
    write_bytes(s / "kept.wav", test::wav16(48000, {test::tone(480)}));
    lib.write_catalogue(rows);
    req.strip_dual_mono = true;
    req.delete_files = disposal;
    req.dual_mono_originals = FileDisposal::trash();
    req.downsample_originals = FileDisposal::archive(lib.archive());
    req.trim_originals = FileDisposal::remove();
  }

  // Runs the request in a child; `kill_at` >= 0 kills it at that checkpoint,
  // `delay_us` > 0 kills it after that long. Answers whether it ended by
  // itself with success. The checkpoints passed are written to `trace`.
  bool run_child(int kill_at, int delay_us, const fs::path& trace = {}) {
    return finished_in_child(
        [&] {
          if (kill_at >= 0) hot_journals_when_killed();
          int seen = 0;
          std::ofstream out;
          if (!trace.empty()) out.open(trace);
          set_checkpoint_probe([&](std::string_view where) {
            if (out.is_open()) out << where << "\n" << std::flush;
            if (seen++ == kill_at) ::raise(SIGKILL);
          });
          lib.open();
          process_records(lib.app, *lib.state, req);
        },
        delay_us);
  }

  std::vector<Bytes> kept_elsewhere() const {
    std::vector<Bytes> out;
    for (const fs::path& root : {test::trash_files(), lib.archive()}) {
      std::error_code ec;
      if (!fs::exists(root, ec)) continue;
      for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(read_bytes(e.path()));
    }
    return out;
  }

  // What must hold after any kill. Answers the first breach, or empty.
  std::string breach(bool finished) const {
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(lib.catalogue().c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return "catalogue won't open";
    sqlite3_stmt* st = nullptr;
    std::string check;
    if (sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      check = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(h);
    if (check != "ok") return "integrity: " + check;

    const auto ids = lib.ids(lib.catalogue());
    const auto present = [&](std::uint64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
    const auto elsewhere = kept_elsewhere();
    const auto saved = [&](const Bytes& b) { return std::find(elsewhere.begin(), elsewhere.end(), b) != elsewhere.end(); };
    if (!present(1) || !fs::exists(lib.sounds() / "kept.wav")) return "an untouched record or file went";
    for (int i = 0; i < kRemoved; ++i) {
      const auto& [path, bytes] = removed[static_cast<std::size_t>(i)];
      const bool in_place = fs::exists(path);
      if (in_place && read_bytes(path) != bytes) return path.string() + " changed in place";
      if (present(100 + static_cast<std::uint64_t>(i)) && !in_place) return path.string() + " went while its record stayed";
      if (!in_place && req.delete_files.kind != FileDisposal::Kind::Delete && !saved(bytes))
        return path.string() + " is nowhere";
      if (finished && (present(100 + static_cast<std::uint64_t>(i)) || in_place)) return path.string() + " not finished";
    }
    for (const auto& [path, bytes] : converted) {
      const bool in_place = fs::exists(path);
      const bool original_here = in_place && read_bytes(path) == bytes;
      const bool deleted_by_choice = path.filename().string().starts_with("long");  // trim originals: Delete
      if (!original_here && !deleted_by_choice && !saved(bytes)) return path.string() + ": original lost";
      if (in_place && !original_here) {
        const auto [channels, rate] = test::wav_format(path);
        if (channels != 1 || rate != 48000) return path.string() + " is half-written";
        if (path.filename().string().starts_with("long") && wav_frames(path) >= 2 * kQuietFrames + kSoundFrames)
          return path.string() + " changed but is not trimmed";
      }
      if (!in_place && !fs::exists(ready_path_for(path))) return path.string() + " and its new version are both gone";
      if (finished && (original_here || !in_place)) return path.string() + " not converted";
    }
    if (finished) {
      for (std::uint64_t id : {200, 201})
        if (lib.cell(lib.catalogue(), id, "Channels") != "1") return fmt::format("record {} still stereo", id);
      // Every record still there agrees with its file.
      const std::vector<std::pair<std::uint64_t, fs::path>> kept{
          {1, lib.sounds() / "kept.wav"},     {200, converted[0].first}, {201, converted[1].first},
          {300, converted[2].first},         {301, converted[3].first}, {400, converted[4].first},
          {401, converted[5].first}};
      for (const auto& [id, path] : kept) {
        const auto [channels, rate] = test::wav_format(path);
        const std::uint64_t frames = wav_frames(path);
        const std::uint64_t ms = (frames * 1000 + rate / 2) / rate;
        const std::string duration = fmt::format("{:02}:{:02}.{:03}", ms / 60000, ms / 1000 % 60, ms % 1000);
        const std::vector<std::pair<std::string, std::string>> want{
            {"Channels", std::to_string(channels)}, {"SampleRate", std::to_string(rate)},
            {"TotalFrames", std::to_string(frames)}, {"Duration", duration}};
        for (const auto& [column, value] : want)
          if (lib.cell(lib.catalogue(), id, column) != value)
            return fmt::format("record {}: {} is {}, its file says {}", id, column, lib.cell(lib.catalogue(), id, column), value);
      }
      for (const auto& e : fs::recursive_directory_iterator(lib.sounds()))
        if (e.path().filename().string()[0] == '.') return "left behind: " + e.path().string();
    }
    return {};
  }
};

TEST(KilledRun, EveryCheckpointAndRandomMomentsLeaveAWholeLibraryThatASecondRunFinishes) {
  // The checkpoints of one whole run.
  std::size_t points = 0;
  std::int64_t run_us = 0;
  {
    Fixture f(FileDisposal::trash());
    test::TempDir scratch;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(f.run_child(-1, 0, scratch / "trace"));
    run_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    std::ifstream in(scratch / "trace");
    for (std::string line; std::getline(in, line);) ++points;
    ASSERT_EQ(f.breach(true), "");
  }
  ASSERT_GE(points, 12u);

  const std::vector<FileDisposal> disposals{FileDisposal::trash(), FileDisposal::remove(), FileDisposal::archive("")};
  std::mt19937 random(24);
  int hot = 0;
  // Every checkpoint once, then random moments until at least 50 runs were
  // really killed: a moment drawn late on a quick run lands after its end
  // and does not count, so the number of tries follows the machine's speed.
  const std::size_t most = points + 200;
  int kills = 0;
  for (std::size_t k = 0; k < most && (k < points || kills < 50); ++k) {
    FileDisposal d = disposals[k % disposals.size()];
    std::unique_ptr<Fixture> f;
    if (d.kind == FileDisposal::Kind::Archive) {
      f = std::make_unique<Fixture>(FileDisposal::trash());
      f->req.delete_files = FileDisposal::archive(f->lib.archive());
    } else {
      f = std::make_unique<Fixture>(d);
    }
    const bool by_point = k < points;
    // Random moments over the first three quarters of a run: the start-up of
    // the child takes the rest.
    const int delay = by_point ? 0 : static_cast<int>(random() % static_cast<std::uint64_t>(std::max<std::int64_t>(run_us * 3 / 4, 1)));
    const bool ended = f->run_child(by_point ? static_cast<int>(k) : -1, by_point ? 0 : std::max(delay, 1));
    if (by_point) {
      EXPECT_FALSE(ended) << "checkpoint " << k << " was not reached";
    }
    if (!ended) ++kills;
    if (hot_journal_beside(f->lib.catalogue())) ++hot;
    std::int64_t size = 0;
    ASSERT_EQ(reopen_through_commands(f->lib, size), "") << "kill " << k;
    EXPECT_EQ(size, static_cast<std::int64_t>(f->lib.ids(f->lib.catalogue()).size())) << "kill " << k;
    const std::string after_kill = f->breach(false);
    ASSERT_EQ(after_kill, "") << "kill " << k << (by_point ? " at checkpoint" : " at a random moment");
    ASSERT_TRUE(f->run_child(-1, 0)) << "second run after kill " << k;
    ASSERT_EQ(reopen_through_commands(f->lib, size), "") << "second run after kill " << k;
    ASSERT_EQ(f->breach(true), "") << "second run after kill " << k;
  }
  EXPECT_GE(kills, 50);
  // The kills between writing rows and committing them left the catalogue
  // with an unfinished write to undo.
  EXPECT_GE(hot, 2);
}

// A metadata replace over many records killed at random moments: the
// catalogue opens and reads through the application's commands, holds all
// of the replacement or none of it, and a second replace finishes it.
TEST(KilledReplace, RandomMomentsLeaveACatalogueThatOpensWithAllOrNoneOfTheReplacement) {
  constexpr int kRecords = 5000;
  test::Library lib;
  {
    std::vector<test::Row> rows;
    rows.reserve(kRecords);
    for (int i = 1; i <= kRecords; ++i)
      rows.push_back({static_cast<std::uint64_t>(i), fmt::format("/Library/Sound {}.wav", i)});
    lib.write_catalogue(rows);  // descriptions "row {id}"
  }
  const fs::path pristine = lib.root() / "pristine.sqlite";
  fs::copy_file(lib.catalogue(), pristine);
  const auto fresh_catalogue = [&] {
    std::error_code ec;
    fs::remove(lib.catalogue().string() + "-journal", ec);
    fs::copy_file(pristine, lib.catalogue(), fs::copy_options::overwrite_existing);
  };
  MetadataReplaceRun run;
  run.replace.find = "row";
  run.replace.replacement = "line";
  run.replace.column = "Description";
  run.replace.case_sensitive = true;
  // Runs the replace in a child, killed after `delay_us` when above 0, or
  // (`in_write`) once the replacement is written and not yet committed;
  // answers whether it ended by itself with success.
  const auto replace_in_child = [&](int delay_us, bool in_write = false) {
    return finished_in_child(
        [&] {
          if (in_write) {
            hot_journals_when_killed();
            set_checkpoint_probe([](std::string_view where) {
              if (where == "replace: written") ::raise(SIGKILL);
            });
          }
          lib.open();
          run_replace_metadata(lib.app, *lib.state, run);
        },
        delay_us);
  };
  const auto replaced = [&] { return lib.count(lib.catalogue(), "SELECT count(*) FROM justinmetadata WHERE Description LIKE 'line %'"); };

  fresh_catalogue();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(replace_in_child(0));
  const auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(replaced(), kRecords);

  std::mt19937 random(37);
  int kills = 0, journals = 0;  // journals: kills that left a hot journal
  for (int k = 0; k < 10; ++k) {
    fresh_catalogue();
    // Every other kill lands between the writing and the commit.
    const bool in_write = k % 2 == 1;
    const int delay = in_write ? 0 : 1 + static_cast<int>(random() % static_cast<std::uint64_t>(std::max<std::int64_t>(run_us, 1)));
    if (!replace_in_child(delay, in_write)) ++kills;
    if (hot_journal_beside(lib.catalogue())) ++journals;
    std::int64_t size = 0;
    ASSERT_EQ(reopen_through_commands(lib, size), "") << "kill " << k;
    EXPECT_EQ(size, kRecords) << "kill " << k;
    const std::int64_t done = replaced();
    EXPECT_TRUE(done == 0 || done == kRecords) << "kill " << k << ": " << done << " replaced";
    ASSERT_TRUE(replace_in_child(0)) << "second replace after kill " << k;
    EXPECT_EQ(replaced(), kRecords) << "second replace after kill " << k;
  }
  EXPECT_GE(kills, 5);
  EXPECT_GE(journals, 5);  // at least the kills between writing and committing
}

}  // namespace
}  // namespace orvane::processing
