// A processing run killed with SIGKILL at many points (every point between
// its file and database operations, then random moments) over a library of
// real files: after each kill the catalogue opens and is whole, a record
// still there keeps its file, no original is lost or half-written, and a
// second run finishes the work.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "processing/checkpoint.h"
#include "processing/commit_staged.h"
#include "processing/library_fixture.h"
#include "processing/process_records.h"

namespace orvane::processing {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::read_bytes;
using test::write_bytes;

constexpr int kRemoved = 6;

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
      rows.push_back({static_cast<std::uint64_t>(200 + i), p.string()});
      req.dual_mono.push_back({static_cast<std::uint64_t>(200 + i), p.string()});
    }
    for (int i = 0; i < 2; ++i) {
      const fs::path p = s / fmt::format("hi {}.wav", i);
      Bytes b = test::wav16(96000, {test::tone(9600 + i)});
      write_bytes(p, b);
      converted.emplace_back(p, b);
      rows.push_back({static_cast<std::uint64_t>(300 + i), p.string(), 1, 96000});
      req.downsamples = req.downsamples.value_or(std::vector<audio::DownsampleJob>{});
      req.downsamples->push_back({static_cast<std::uint64_t>(300 + i), p.string(), 48000});
    }
    rows.push_back({1, (s / "kept.wav").string()});
    write_bytes(s / "kept.wav", test::wav16(48000, {test::tone(480)}));
    lib.write_catalogue(rows);
    req.strip_dual_mono = true;
    req.delete_files = disposal;
    req.dual_mono_originals = FileDisposal::trash();
    req.downsample_originals = FileDisposal::archive(lib.archive());
  }

  // Runs the request in a child; `kill_at` >= 0 kills it at that checkpoint,
  // `delay_us` > 0 kills it after that long. Answers whether it ended by
  // itself with success. The checkpoints passed are written to `trace`.
  bool run_child(int kill_at, int delay_us, const fs::path& trace = {}) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int seen = 0;
      std::ofstream out;
      if (!trace.empty()) out.open(trace);
      set_checkpoint_probe([&](std::string_view where) {
        if (out.is_open()) out << where << "\n" << std::flush;
        if (seen++ == kill_at) ::raise(SIGKILL);
      });
      try {
        lib.open();
        process_records(lib.app, *lib.state, req);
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
      if (!original_here && !saved(bytes)) return path.string() + ": original lost";
      if (in_place && !original_here) {
        const auto [channels, rate] = test::wav_format(path);
        if (channels != 1 || rate != 48000) return path.string() + " is half-written";
      }
      if (!in_place && !fs::exists(ready_path_for(path))) return path.string() + " and its new version are both gone";
      if (finished && (original_here || !in_place)) return path.string() + " not converted";
    }
    if (finished) {
      for (std::uint64_t id : {200, 201})
        if (lib.cell(lib.catalogue(), id, "Channels") != "1") return fmt::format("record {} still stereo", id);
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
  int kills = 0;
  // Every checkpoint once, then random moments until at least 50 runs were
  // really killed: a moment drawn late on a quick run lands after its end
  // and does not count, so the number of tries follows the machine's speed.
  const std::size_t most = points + 200;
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
    if (!ended) ++kills;
    const std::string after_kill = f->breach(false);
    ASSERT_EQ(after_kill, "") << "kill " << k << (by_point ? " at checkpoint" : " at a random moment");
    ASSERT_TRUE(f->run_child(-1, 0)) << "second run after kill " << k;
    ASSERT_EQ(f->breach(true), "") << "second run after kill " << k;
  }
  EXPECT_GE(kills, 50);
}

}  // namespace
}  // namespace orvane::processing
