#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "audio/audio_buffer.h"
#include "audio/codecs/wavpack/wavpack_encoder.h"
#include "audio/dual_mono_measure.h"
#include "audio/io/mapped_file.h"
#include "audio_convert/convert_fixtures.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::test;
namespace fs = std::filesystem;

namespace {

// The report's first line, as its readers expect it.
constexpr std::string_view kReportHeader =
    "path,format,channels,frames,bit_identical,max_abs_diff,level_diff_db,inverted,worst_residual_db,"
    "mean_residual_db,stopped_early,one_side_silent,keep_channel,error\n";

struct MeasureRun {
  int status;
  std::string out, err;
};

std::string quote_shell(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

MeasureRun run_measure(const fs::path& folder, const fs::path& scratch) {
  const fs::path out = scratch / "out.csv", err = scratch / "err.txt";
  MeasureRun r;
  r.status = run(quote_shell(ORV_BINARY) + " --measure-dual-mono " + quote_shell(folder.string()) + " >" +
                 quote_shell(out.string()) + " 2>" + quote_shell(err.string()) + " </dev/null");
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

// The folder of the golden report: one file of each kind of row.
void make_library(const fs::path& dir) {
  std::vector<std::int64_t> s(4800), silent(4800, 0), dc(4800, 16384);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::int64_t(8000 * std::sin(double(i) * 0.01));
  fs::create_directories(dir / "sub");
  write_bytes(dir / "same.wav", wav_pcm(2, 48000, 16, pcm_le({s, s}, 2)));
  write_bytes(dir / "sub" / "quo\"te.WAV", wav_pcm(2, 48000, 16, pcm_le({silent, dc}, 2)));
  write_bytes(dir / "sub" / "mono.wav", wav_pcm(1, 48000, 16, pcm_le({s}, 2)));
  write_bytes(dir / "broken.aif", {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F'});
  write_bytes(dir / "notes.txt", {'x'});
  fs::create_directory_symlink("..", dir / "sub" / "loop");  // back into the top folder
}

std::string golden_row(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  if (name == "same.wav") return "\"" + path + "\",wav,2,4800,true,0,0.00,false,-inf,-inf,false,false,1,";
  if (name == "quo\"te.WAV") {
    std::string quoted = path;
    quoted.replace(quoted.find('"'), 1, "\"\"");
    return "\"" + quoted + "\",wav,2,4800,false,0.5,inf,false,-inf,-inf,false,true,2,";
  }
  if (name == "broken.aif") return "\"" + path + "\",aif,,,,,,,,,,,,\"" + "{broken}" + "\"";
  return "";  // mono: no row
}

}  // namespace

TEST(DualMonoMeasurement, GoldenReportOfASmallFolder) {
  TempDir dir, scratch;
  make_library(dir.path());
  std::vector<std::string> listed;
  audio::list_audio_files(dir.path().string(), listed);
  ASSERT_EQ(listed.size(), 4u) << "the link cycle is walked once";

  MeasureRun r = run_measure(dir.path(), scratch.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Measuring 4 files under " + dir.path().string() + "\n");

  // Rows in the order of the file list; the damaged file's row carries its decoder's text.
  std::string broken_error;
  std::string expect = std::string(kReportHeader);
  for (const auto& p : listed) {
    std::string row = golden_row(p);
    if (row.empty()) continue;
    if (auto at = row.find("{broken}"); at != std::string::npos) {
      auto rows = audio::measure_dual_mono_files({p});
      ASSERT_EQ(rows.size(), 1u);
      broken_error = rows[0].substr(rows[0].find(",,,,,,,,,,,,") + 12);
      row = row.substr(0, at - 1) + broken_error;
    }
    expect += row + "\n";
  }
  EXPECT_EQ(broken_error, "\"Missing 'COMM' or 'SSND' chunk\"");
  EXPECT_EQ(r.out, expect);
}

TEST(DualMonoMeasurement, EmptyOrMissingFolderGivesTheHeaderAlone) {
  TempDir dir, scratch;
  for (const fs::path& folder : {dir.path(), dir / "missing"}) {
    MeasureRun r = run_measure(folder, scratch.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(kReportHeader));
    EXPECT_EQ(r.err, "Measuring 0 files under " + folder.string() + "\n");
  }
}

TEST(DualMonoMeasurement, WriteFailureExitsWithOne) {
  TempDir dir;
  make_library(dir.path());
  int status = run(quote_shell(ORV_BINARY) + " --measure-dual-mono " + quote_shell(dir.path().string()) +
                   " >/dev/full 2>/dev/null");
  EXPECT_EQ(status, 1);
}

// Progress goes to standard error as the 1000th, 2000th ... file starts,
// each line with the total; the rows keep the list order.
TEST(DualMonoMeasurement, ProgressEveryThousandFiles) {
  TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 2500; ++i) {
    files.push_back((dir / fmt::format("f{}.wav", i)).string());
    write_bytes(files.back(), {});
  }
  testing::internal::CaptureStderr();
  const auto rows = audio::measure_dual_mono_files(files);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "1000 / 2500\n2000 / 2500\n");
  ASSERT_EQ(rows.size(), 2500u);  // empty files fail: each has a row
  for (std::size_t i = 0; i < rows.size(); i += 499) EXPECT_EQ(rows[i].rfind("\"" + files[i] + "\",wav,,", 0), 0u) << rows[i];
}

TEST(DualMonoMeasurement, ShortestDecimalsWithoutExponent) {
  EXPECT_EQ(audio::shortest_decimal(0.0), "0");
  EXPECT_EQ(audio::shortest_decimal(1.0), "1");
  EXPECT_EQ(audio::shortest_decimal(0.0001), "0.0001");
  EXPECT_EQ(audio::shortest_decimal(1.0 / 3.0), "0.3333333333333333");
  EXPECT_EQ(audio::shortest_decimal(3.0517578125e-05), "0.000030517578125");
  EXPECT_EQ(audio::shortest_decimal(1.5e20), "150000000000000000000");
}

// A file larger than the decoding budget is measured a run of frames at a
// time: with a budget of one byte every file is, and every row, errors
// included, is the row of the whole-file decode.
TEST(DualMonoMeasurement, FilesOverTheBudgetAreMeasuredInRunsWithTheSameRows) {
  TempDir dir;
  make_library(dir.path());
  // Long enough for several runs of each decoder; the channels part after 2 s.
  const std::size_t n = 300000;
  std::vector<std::int64_t> l(n), r(n);
  for (std::size_t i = 0; i < n; ++i) {
    l[i] = std::int64_t(6000000 * std::sin(double(i) * 0.013));
    r[i] = i < 96000 ? l[i] : std::int64_t(5000000 * std::sin(double(i) * 0.021));
  }
  write_bytes(dir / "long.wav", wav_pcm(2, 48000, 24, pcm_le({l, r}, 3)));
  write_bytes(dir / "same24.wav", wav_pcm(2, 48000, 24, pcm_le({l, l}, 3)));
  std::vector<std::int64_t> l16(n), r16(n);
  for (std::size_t i = 0; i < n; ++i) l16[i] = l[i] >> 8, r16[i] = r[i] >> 8;
  write_bytes(dir / "long.aiff",
              form("AIFC", {{"COMM", aiff_comm(2, n, 16, 48000, "sowt")}, {"SSND", ssnd(pcm_le({l16, r16}, 2))}}));
  // A second data chunk replaces the first.
  write_bytes(dir / "twice.wav", wav_pcm(2, 48000, 16, pcm_le({{1, 2, 3}, {1, 2, 3}}, 2), {},
                                         {{"data", pcm_le({{5, 6}, {7, 8}}, 2)}}));
  if (have_tool("flac") && have_tool("wavpack")) {
    for (const char* name : {"long", "same24"}) {
      const fs::path wav = dir / (std::string(name) + ".wav");
      ASSERT_EQ(run("flac -s -o '" + (dir / (std::string(name) + ".flac")).string() + "' '" + wav.string() + "'"), 0);
      ASSERT_EQ(run("wavpack -q '" + wav.string() + "' -o '" + (dir / (std::string(name) + ".wv")).string() + "'"), 0);
    }
    Bytes cut = read_bytes(dir / "long.flac");
    cut.resize(cut.size() / 2);
    write_bytes(dir / "cut.flac", cut);
    Bytes flipped = read_bytes(dir / "long.wv");
    flipped[flipped.size() / 2] ^= 0x55;
    write_bytes(dir / "flipped.wv", flipped);
  }
  std::vector<std::string> files;
  audio::list_audio_files(dir.path().string(), files);
  const auto whole = audio::measure_dual_mono_files(files);
  const auto streamed = audio::measure_dual_mono_files(files, 1);
  EXPECT_EQ(streamed, whole);
  std::string all;
  for (const auto& row : streamed) all += row + "\n";
  EXPECT_NE(all.find("long.wav\",wav,2,"), std::string::npos) << all;
  EXPECT_NE(all.find("twice.wav\",wav,2,2,false,"), std::string::npos) << all;
  EXPECT_NE(all.find("long.aiff\",aiff,2,"), std::string::npos) << all;
  if (have_tool("flac") && have_tool("wavpack")) {
    EXPECT_NE(all.find("cut.flac\",flac,,"), std::string::npos) << all;
    EXPECT_NE(all.find("same24.wv\",wv,2,300000,true,"), std::string::npos) << all;
  }
}

namespace {

// Truncates each listed file once, from another thread, right after the
// reader mapped it: the reader then reads past the file's new end.
class ShrinkAfterMapping {
 public:
  explicit ShrinkAfterMapping(std::vector<fs::path> victims) {
    for (const auto& v : victims) {
      struct stat st {};
      if (::stat(v.c_str(), &st) == 0) victims_[st.st_ino] = v;
    }
    audio::MappedFile::after_map_for_testing() = [this](int fd) {
      struct stat st {};
      if (::fstat(fd, &st) != 0) return;
      fs::path victim;
      {
        std::lock_guard lock(mutex_);
        auto it = victims_.find(st.st_ino);
        if (it == victims_.end()) return;
        victim = it->second;
        victims_.erase(it);
      }
      std::thread([victim] { ::truncate(victim.c_str(), 512); }).join();
    };
  }
  ~ShrinkAfterMapping() { audio::MappedFile::after_map_for_testing() = nullptr; }

 private:
  std::mutex mutex_;
  std::map<ino_t, fs::path> victims_;
};

}  // namespace

// A file that shrinks while it is read through a mapping fails alone with a
// clear error; a pipe named like an audio file is never opened for reading;
// the files around them keep their rows.
TEST(DualMonoMeasurement, FilesChangingUnderTheReaderAndPipesFailAlone) {
  TempDir dir;
  const std::size_t n = 200000;
  std::vector<std::int64_t> s16 = wave(n, 8000);
  write_bytes(dir / "a_before.wav", wav_pcm(2, 48000, 16, pcm_le({s16, s16}, 2)));
  write_bytes(dir / "b_shrinks.aiff", form("AIFF", {{"COMM", aiff_comm(2, n, 16, 48000)}, {"SSND", ssnd([&] {
                                                       Bytes be = pcm_le({s16, s16}, 2);
                                                       for (std::size_t i = 0; i + 1 < be.size(); i += 2)
                                                         std::swap(be[i], be[i + 1]);
                                                       return be;
                                                     }())}}));
  {
    audio::AudioBuffer buffer;
    buffer.sample_rate = 48000;
    buffer.channels = 2;
    std::vector<float> f(n);
    for (std::size_t i = 0; i < n; ++i) f[i] = float(s16[i]) / 32768.0f;
    buffer.samples = {f, f};
    write_bytes(dir / "c_shrinks.wv", audio::encode_wavpack(&buffer, nullptr));
  }
  ASSERT_EQ(::mkfifo((dir / "d_pipe.wav").c_str(), 0600), 0);
  write_bytes(dir / "e_after.wav", wav_pcm(2, 48000, 16, pcm_le({s16, s16}, 2)));

  std::vector<std::string> files;
  audio::list_audio_files(dir.path().string(), files);
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 5u);
  std::vector<std::string> rows;
  {
    ShrinkAfterMapping shrink({dir / "b_shrinks.aiff", dir / "c_shrinks.wv"});
    rows = audio::measure_dual_mono_files(files);
  }
  ASSERT_EQ(rows.size(), 5u);
  const std::string measured = fmt::format(",2,{},true,0,0.00,false,-inf,-inf,false,false,1,", n);
  EXPECT_EQ(rows[0], "\"" + files[0] + "\",wav" + measured);
  EXPECT_EQ(rows[1], "\"" + files[1] + "\",aiff,,,,,,,,,,,,\"The file changed while it was being read\"");
  EXPECT_EQ(rows[2], "\"" + files[2] + "\",wv,,,,,,,,,,,,\"The file changed while it was being read\"");
  EXPECT_EQ(rows[3], "\"" + files[3] + "\",wav,,,,,,,,,,,,\"Not a regular file\"");
  EXPECT_EQ(rows[4], "\"" + files[4] + "\",wav" + measured);
  EXPECT_EQ(fs::file_size(dir / "b_shrinks.aiff"), 512u);  // the change did happen under the reader
}

// The measurement mode itself: a pipe with an audio extension gets its row
// and the run ends (bounded by a timeout here, so a hang fails the test).
TEST(DualMonoMeasurement, ModeNeverWaitsOnAPipe) {
  TempDir dir, scratch;
  make_library(dir.path());
  ASSERT_EQ(::mkfifo((dir / "pipe.flac").c_str(), 0600), 0);
  const fs::path out = scratch / "out.csv";
  int status = run("timeout 60 " + quote_shell(ORV_BINARY) + " --measure-dual-mono " + quote_shell(dir.path().string()) +
                   " >" + quote_shell(out.string()) + " 2>/dev/null </dev/null");
  EXPECT_EQ(status, 0);
  const std::string csv = read_file(out);
  EXPECT_NE(csv.find("pipe.flac\",flac,,,,,,,,,,,,\"Not a regular file\"\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("same.wav\",wav,2,4800,true,"), std::string::npos) << csv;
}
