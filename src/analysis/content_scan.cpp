/*
 * Gathers audio data for a list of records, taking what it can from the store and decoding the
 * rest. scan_audio_content runs the phases in a fixed order: file signatures first, since later
 * phases look rows up by them, then the lookup index and moved files, then saved rows, then
 * reading. Results land in one ContentScanResult whose vectors are indexed by record position,
 * while a shared Scan carries the request. During reading a background thread runs the batch and
 * pushes prepared files into a queue, and the calling thread alone fills in results and saves
 * rows. The cancel flag is polled between steps and ends the scan with kScanAborted.
 */
#include "analysis/content_scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "analysis/file_check.h"
#include "analysis/fingerprint_batch.h"
#include "analysis/fpz1.h"
#include "analysis/level_outline.h"
#include "analysis/similarity.h"
#include "core/log.h"
#include "store/block_hash.h"
#include "store/audio_rows.h"
#include "store/moved_files.h"
#include "store/saved_rows.h"

namespace orvane::analysis {

namespace {

constexpr const char* kTarget = "orvan_lib::audio::content";
// Cancelling and progress are handled between chunks, so the chunk sizes set how long a cancel can
// go unnoticed in these phases.
constexpr std::size_t kCheckChunk = 10'000;
constexpr std::size_t kLookupChunk = 5'000;
// Compared with a strict greater-than in must_read: a 48,000 Hz file stays below it, a 96,000 Hz
// file is above.
constexpr std::uint32_t kBandRateAbove = 48'100;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool wants_fingerprints(AudioScanMode m) {
  return m == AudioScanMode::Fingerprints || m == AudioScanMode::FingerprintsAndChecksums;
}
// The two levels modes answer false here and in wants_fingerprints, so they fill neither checksums
// nor fingerprints in the result.
bool wants_hashes(AudioScanMode m) {
  return m == AudioScanMode::FingerprintsAndChecksums || m == AudioScanMode::Checksums;
}

// Results of the batch handed from its workers to the scan's loop.
template <class Item>
class ResultQueue {
 public:
  // The queue has no size limit, so a worker never waits for the scan's loop to catch up.
  void push(Item&& r) {
    {
      std::lock_guard lock(m_);
      q_.push_back(std::move(r));
    }
    cv_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(m_);
      // Items already queued can still be popped after closing; pop reports the end once they are
      // gone.
      closed_ = true;
    }
    cv_.notify_one();
  }
  // Waits up to `wait`; none on time-out or when closed and drained.
  std::optional<Item> pop(std::chrono::milliseconds wait, bool& finished) {
    std::unique_lock lock(m_);
    // The predicate guards against spurious wake-ups and lets a closed queue return at once
    // instead of sitting out the wait.
    cv_.wait_for(lock, wait, [&] { return !q_.empty() || closed_; });
    // Taken before the pop, so the last item comes with `finished` false and the following call
    // reports the end.
    finished = q_.empty() && closed_;
    if (q_.empty()) return std::nullopt;
    Item r = std::move(q_.front());
    q_.pop_front();
    return r;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Item> q_;
  bool closed_ = false;
};

}  // namespace

std::string remaining_time_text(double f, double elapsed) {
  // Written as a negated range so that a NaN fraction also gives no text. At 1 % or less, or
  // within the first 5 seconds, the estimate would swing too much to show.
  if (!(f > 0.01 && f < 1.0) || elapsed < 5.0) return {};
  // Assumes the rest goes at the pace so far: a quarter done after 100 s gives 100 * 0.75 / 0.25 =
  // 300 s, shown as about 5 min.
  const double remaining = elapsed * (1.0 - f) / f;
  if (remaining < 60.0) return " \u00b7 under a minute left";
  // Minutes are used up to an hour and a half: 5,390 s rounds to 90 min, while 5,400 s becomes 1.5
  // h.
  if (remaining < 5400.0) return fmt::format(" \u00b7 about {} min left", static_cast<long long>(std::round(remaining / 60.0)));
  return fmt::format(" \u00b7 about {:.1f} h left", remaining / 3600.0);
}

std::vector<std::uint8_t> audio_hash_bytes(const AudioHash& h) {
  std::vector<std::uint8_t> out(16);
  for (int i = 0; i < 8; ++i) {
    // The shift and the narrowing cast pick byte i whatever the machine's byte order: a low half
    // of 0x0102 gives 0x02, then 0x01.
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(h.low >> (8 * i));
    out[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(h.high >> (8 * i));
  }
  return out;
}

std::optional<AudioHash> audio_hash_from_bytes(const std::vector<std::uint8_t>& b) {
  // Any other length gives none, including the empty checksum that take_read_file records for a
  // file that failed.
  if (b.size() != 16) return std::nullopt;
  AudioHash h;
  for (int i = 0; i < 8; ++i) {
    // Widened to 64 bits before shifting, as a byte promoted to int cannot be shifted by up to 56
    // places.
    h.low |= static_cast<std::uint64_t>(b[static_cast<std::size_t>(i)]) << (8 * i);
    h.high |= static_cast<std::uint64_t>(b[static_cast<std::size_t>(8 + i)]) << (8 * i);
  }
  return h;
}

namespace {

// What every phase of one scan reads: the request and the reporter.
struct Scan {
  // The span and the references borrow from the caller of scan_audio_content. The reader thread
  // uses them too, which holds because read_audio joins it before returning.
  std::span<const records::FileRecord> records;
  const std::string& stage;
  const std::atomic<bool>& cancel;
  const ContentScanOptions& options;
  // Null when the store is closed. use_saved is then false, so the phases that dereference the
  // pool are not entered.
  store::Pool* pool;
  AudioScanMode mode;
  const ScanReporter& rep;
  bool use_saved;  // saved rows are looked up and the store's index prepared
  Clock::time_point start;

  bool cancelled() const { return cancel.load(); }
  void begin(const char* name) const {
    // Hooks may be empty, and calling an empty std::function throws, hence the test here and in
    // the three methods below.
    if (rep.begin_stage) rep.begin_stage(name);
  }
  void set_weight(const char* name, double weight) const {
    if (rep.set_weight) rep.set_weight(name, weight);
  }
  void status(std::uint64_t p, const std::string& text) const {
    if (rep.status) rep.status(p, text);
  }
  void detail(std::uint64_t p, const std::string& text) const {
    if (rep.detail) rep.detail(p, text);
  }
};

// Checking files: the signature of every record's file, none when it is not
// found. False when cancelled.
bool check_files(const Scan& scan, ContentScanResult& result) {
  const std::size_t n = scan.records.size();
  scan.begin("Checking files");
  scan.status(0, "Checking files");
  result.signatures.reserve(n);
  for (std::size_t b = 0; b < n; b += kCheckChunk) {
    if (scan.cancelled()) return false;
    const std::size_t e = std::min(n, b + kCheckChunk);
    auto slots = check_file_consumer(scan.records.subspan(b, e - b));
    // Later phases use a record's position to index the signatures, so there must be one slot per
    // record, in record order, with an empty slot for a missing file.
    for (auto& s : slots) result.signatures.push_back(std::move(s));
    // With 25,000 records the chunks end at 10,000, 20,000 and 25,000, which reports 40, 80 and
    // 100 percent.
    scan.detail(e * 100 / std::max<std::size_t>(n, 1), fmt::format("Checking files: {} of {}", e, n));
  }
  for (const auto& s : result.signatures)
    if (!s) ++result.counts.not_found;
  core::log::info(kTarget, "{}: checked {} files in {:.1f} s ({} not found)", scan.stage, n, seconds_since(scan.start),
            result.counts.not_found);
  return true;
}

// The store's lookup index, built once per store. False when cancelled.
bool prepare_lookup_index(const Scan& scan) {
  if (store::saved_index_exists(*scan.pool)) return true;
  scan.set_weight("Preparing saved audio data", 6.0);
  scan.begin("Preparing saved audio data");
  scan.status(0, "Preparing saved audio data (one time only, about a minute on a large library)");
  scan.detail(0, "Preparing saved audio data");
  const auto t = Clock::now();
  try {
    scan.pool->acquire()->exec(
        "CREATE INDEX IF NOT EXISTS files_saved ON files (path, size, mtime_ns, dual_mono, fingerprint_version, "
        "audio_hash)");
    core::log::info(kTarget, "orvan.sqlite: lookup index built in {:.1f} s", seconds_since(t));
  } catch (const std::exception& ex) {
    // A failed build is only logged: the index serves to speed up lookups, and the scan goes on
    // without it.
    core::log::warn(kTarget, "Could not build the saved-data lookup index: {}", ex.what());
  }
  scan.detail(100, "Preparing saved audio data");
  // The build itself does not look at the cancel flag, so a cancel made meanwhile takes effect
  // here.
  return !scan.cancelled();
}

// Saved rows follow files that were moved or renamed. False when cancelled.
bool follow_moved_files(const Scan& scan, const ContentScanResult& result) {
  const auto t = Clock::now();
  scan.begin("Checking for moved files");
  scan.status(0, "Checking for moved files");
  std::vector<store::FileSignature> found_sigs;
  for (const auto& s : result.signatures)
    if (s) found_sigs.push_back(*s);
  try {
    const std::uint64_t moved =
        store::follow_moved_files(*scan.pool, found_sigs, [&](std::uint64_t d, std::uint64_t t2) {
          // The total may be zero, so the divisor is raised to at least 1.
          scan.detail(d * 100 / std::max<std::uint64_t>(t2, 1), fmt::format("Checking for moved files: {} of {}", d, t2));
        });
    core::log::info(kTarget, "{}: moved-file check took {:.1f} s", scan.stage, seconds_since(t));
    if (moved > 0)
      core::log::info(kTarget, "orvan.sqlite: saved data followed {} moved files ({:.1f} s)", moved, seconds_since(t));
  } catch (const std::exception& ex) {
    core::log::info(kTarget, "{}: moved-file check took {:.1f} s", scan.stage, seconds_since(t));
    // Failing here does not end the scan; a moved file whose rows did not follow it is then simply
    // looked up under its present key.
    core::log::warn(kTarget, "Could not check for moved files: {}", ex.what());
  }
  return !scan.cancelled();
}

// Whether the saved row of a record's file lacks what this scan needs.
bool must_read(const Scan& scan, const records::FileRecord& rec, const store::SavedLookupEntry& saved) {
  // A missing verdict matters only from two channels up, and usable levels only in the bands mode
  // above the rate limit. An outdated fingerprint forces a read only in modes that don't want
  // fingerprints; in the others load_fingerprints decides from the fingerprint itself. Once this
  // returns false the saved audio_hash is known to be present, which load_saved_audio_data relies
  // on when it dereferences it.
  return !saved.audio_hash || (rec.channels >= 2 && !saved.dual_mono_known) || !saved.levels_fresh ||
         (scan.mode == AudioScanMode::LevelsAndBands && rec.samplerate > kBandRateAbove && !saved.levels_usable) ||
         (!wants_fingerprints(scan.mode) && !saved.fingerprint_current);
}

// The saved fingerprints of the records at `positions` go to the result;
// those whose saved fingerprint cannot be used go to `to_read`.
void load_fingerprints(const Scan& scan, const std::vector<std::uint64_t>& positions, ContentScanResult& result,
                       std::vector<std::uint64_t>& to_read) {
  std::vector<store::FileSignature> fsigs;
  // Dereferenced without a test, so `positions` may hold only records whose file was found.
  for (const std::uint64_t p : positions) fsigs.push_back(*result.signatures[p]);
  std::unordered_map<std::string, std::optional<std::vector<std::uint8_t>>> saved;
  try {
    saved = store::lookup_saved_fingerprints(*scan.pool, fsigs, kFingerprintVersion);
  } catch (const std::exception& ex) {
    core::log::warn(kTarget, "Fingerprint lookup failed: {}", ex.what());
    saved.clear();
  }
  // Three outcomes: a fingerprint goes to the result, an Unusable one counts as reused although
  // its record gets no fingerprint, so the file is not decoded again, and anything else sends the
  // file to reading.
  for (auto& [p, outcome] : load_saved_fingerprints(positions, saved, result.signatures, scan.options.weak_bits)) {
    if (auto* fp = std::get_if<AudioFingerprint>(&outcome)) {
      result.record_fingerprints[p] = std::move(*fp);
      ++result.counts.reused;
    } else if (std::holds_alternative<Unusable>(outcome)) {
      ++result.counts.reused;
    } else {
      to_read.push_back(p);
    }
  }
}

// Loading saved audio data: what the store holds of unchanged files goes to
// the result; answers the positions of the records whose audio must be read,
// none when cancelled.
std::optional<std::vector<std::uint64_t>> load_saved_audio_data(const Scan& scan, ContentScanResult& result) {
  const std::size_t n = scan.records.size();
  // Sized to all records up front, so that later steps can assign by position and records that
  // were not found keep an empty entry.
  result.record_fingerprints.resize(n);
  result.audio_hashes.resize(n);
  // 255 means no code: take_read_file saves no dual-mono row for it, and it stays in place for
  // records that are not read in this scan.
  result.dual_mono_codes.assign(n, 255);
  result.level_outlines.resize(n);
  std::vector<std::uint64_t> found;
  // Holds record positions, not signatures. The chunks below run over this list, so an index into
  // it must go through found[i] to reach a record.
  for (std::size_t p = 0; p < n; ++p)
    if (result.signatures[p]) found.push_back(p);
  const char* label = wants_fingerprints(scan.mode)           ? "Loading saved fingerprints"
                      : scan.mode == AudioScanMode::Checksums ? "Loading saved audio checksums"
                                                              : "Checking saved audio data";
  scan.begin("Loading saved audio data");
  std::vector<std::uint64_t> to_read;
  for (std::size_t b = 0; b < found.size(); b += kLookupChunk) {
    // No value means cancelled, whereas an empty list means that nothing needs reading.
    if (scan.cancelled()) return std::nullopt;
    const std::size_t e = std::min(found.size(), b + kLookupChunk);
    std::vector<store::FileSignature> sigs;
    sigs.reserve(e - b);
    for (std::size_t i = b; i < e; ++i) sigs.push_back(*result.signatures[found[i]]);
    // Left empty when saved rows are not used or the lookup fails; each file of the chunk then
    // misses below and is put down for reading.
    std::unordered_map<std::string, store::SavedLookupEntry> entries;
    if (scan.use_saved) {
      try {
        entries = store::lookup_saved_entries(*scan.pool, sigs, kFingerprintVersion);
      } catch (const std::exception& ex) {
        core::log::warn(kTarget, "Saved data lookup failed: {}", ex.what());
        entries.clear();
      }
    }
    std::vector<std::uint64_t> fingerprint_positions;
    for (std::size_t i = b; i < e; ++i) {
      const std::uint64_t p = found[i];
      const auto it = entries.find(result.signatures[p]->key);
      if (it == entries.end() || must_read(scan, scan.records[p], it->second)) {
        to_read.push_back(p);
        continue;
      }
      if (wants_hashes(scan.mode)) result.audio_hashes[p] = audio_hash_from_bytes(*it->second.audio_hash);
      // Fingerprint modes leave the counting to load_fingerprints, since a file may still turn out
      // to need reading and would otherwise be counted both as reused and as computed.
      if (wants_fingerprints(scan.mode))
        fingerprint_positions.push_back(p);
      else
        ++result.counts.reused;
    }
    if (!fingerprint_positions.empty()) load_fingerprints(scan, fingerprint_positions, result, to_read);
    const std::size_t total = found.size();
    const std::string text = fmt::format("{}: {} of {}", label, e, total);
    // This phase covers the first 2 percent of the main line, where read_audio takes over. With
    // 10,000 files found, the first chunk gives 1 percent there and 50 on the detail line.
    scan.status(e * 2 / std::max<std::size_t>(total, 1), text);
    scan.detail(e * 100 / std::max<std::size_t>(total, 1), text);
  }
  core::log::info(kTarget, "{}: saved data looked up, {} reused, {} to read ({:.1f} s since start)", scan.stage,
            result.counts.reused, to_read.size(), seconds_since(scan.start));
  return to_read;
}

// One file's outcome with what saving it takes, made on the worker that
// read the file: the scan's own thread only files it away, so it keeps up
// with every worker at once.
struct ReadFile {
  std::uint64_t position = 0;  // in the batch list
  FileAudioOutcome outcome;
  bool kept = true;  // false: cancelled before or during the reading
  std::vector<std::uint8_t> outline;               // empty for a failed file
  std::optional<std::vector<std::uint8_t>> fpz1;   // when loud enough to use
  std::optional<std::vector<std::uint8_t>> block_hash;
};

bool is_cancelled(const FileAudioOutcome& outcome) {
  // A cancel can arrive in two forms. The decoding code throws an AudioError reading "cancelled",
  // and fingerprint_file reports errors as AnalysisFailed, so this text must match the one thrown
  // there.
  if (std::holds_alternative<AnalysisCancelled>(outcome)) return true;
  const auto* failed = std::get_if<AnalysisFailed>(&outcome);
  return failed && failed->message == "cancelled";
}

// Runs while the scan's loop is filling other parts of `result`. It reads only the signatures,
// which are not changed any more once reading has begun.
ReadFile prepare_read_file(const Scan& scan, std::span<const std::uint64_t> to_read,
                           const ContentScanResult& result, FileAudioResult&& r) {
  ReadFile f{r.position, std::move(r.outcome)};
  if (is_cancelled(f.outcome)) {
    // The loop drops such a file without saving a row, so a cancelled reading is not recorded as a
    // failed one.
    f.kept = false;
    return f;
  }
  const std::uint64_t p = to_read[f.position];
  const records::FileRecord& rec = scan.records[p];
  const store::FileSignature& sig = *result.signatures[p];
  try {
    if (auto* audio = std::get_if<FileAudio>(&f.outcome)) {
      f.outline = encode_level_outline(audio->summary);
      // With too few loud frames fpz1 stays empty and the file counts as unusable, but its
      // outline, checksum and levels are still saved.
      if (audio->fingerprint.loud_count() >= kMinLoudFrames) {
        // Encoded before the weak bits are cut, so the saved fingerprint keeps them in full and
        // only the copy in memory is shortened to this scan's options.
        f.fpz1 = encode_fpz1(audio->fingerprint);
        if (wants_fingerprints(scan.mode)) truncate_weak_bits(audio->fingerprint.weak, scan.options.weak_bits);
      }
    }
    // What tells this file from another of the same size, time and name
    // when it is found under another path later (its blocks were just
    // read, so this costs no trip to the disk).
    if (scan.pool) f.block_hash = store::block_hash(rec.path, sig.size, sig.mtime_ns);
  } catch (const std::exception& e) {
    // One file's exception becomes an ordinary failed outcome. What was already prepared is
    // cleared, so no half-made data is saved beside the failure.
    f.outcome = AnalysisFailed{e.what()};
    f.outline.clear();
    f.fpz1.reset();
    f.block_hash.reset();
  }
  return f;
}

// What the reading of one file gives the result and the rows to save.
void take_read_file(const Scan& scan, std::uint64_t p, ReadFile& f, ContentScanResult& result,
                    store::PendingSaves& pending) {
  const records::FileRecord& rec = scan.records[p];
  const store::FileSignature& sig = *result.signatures[p];
  FileAudio* audio = std::get_if<FileAudio>(&f.outcome);
  // Without a verdict a mono record gets 255, which is not saved, and one with more channels gets
  // 2, which is. A stereo file that failed to decode is thus stored with code 2.
  std::uint8_t code = audio && audio->dual_mono != kNoVerdict ? audio->dual_mono : (rec.channels < 2 ? 255 : 2);
  // Kept in memory whether or not the store is open: a save that fails must
  // not change what this search sees.
  result.dual_mono_codes[p] = code;
  // Copied rather than moved, because the levels row below takes the buffer.
  result.level_outlines[p] = f.outline;
  if (code != 255) pending.dual_mono.push_back({sig.key, sig.size, sig.mtime_ns, code});
  // A failed file gets a row as well, with an empty checksum and outline.
  pending.audio_hashes.push_back(
      {sig.key, sig.size, sig.mtime_ns, audio ? audio_hash_bytes(audio->audio_hash) : std::vector<std::uint8_t>{}});
  pending.levels.push_back({sig.key, sig.size, sig.mtime_ns, std::move(f.outline)});
  if (f.block_hash) pending.block_hashes.push_back({sig.key, sig.size, sig.mtime_ns, std::move(*f.block_hash)});
  ContentScanCounts& counts = result.counts;
  if (audio) {
    if (wants_hashes(scan.mode)) result.audio_hashes[p] = audio->audio_hash;
    if (f.fpz1) {
      // Counted and saved in every mode, even when the fingerprint is not wanted in the result.
      ++counts.computed;
      pending.fingerprints.push_back({sig.key, sig.size, sig.mtime_ns, std::move(f.fpz1)});
      if (wants_fingerprints(scan.mode)) result.record_fingerprints[p] = std::move(audio->fingerprint);
    } else {
      ++counts.unusable;
      // Each branch adds exactly one fingerprint row, empty or not, so the length of this list is
      // the number of files pending. read_audio measures its batches by it.
      pending.fingerprints.push_back({sig.key, sig.size, sig.mtime_ns, std::nullopt});
    }
  } else {
    // The get relies on cancelled files having been dropped by the loop, which leaves a failure as
    // the outcome here.
    core::log::warn(kTarget, "Could not fingerprint {}: {}", rec.path, std::get<AnalysisFailed>(f.outcome).message);
    ++counts.unusable;
    pending.fingerprints.push_back({sig.key, sig.size, sig.mtime_ns, std::nullopt});
  }
}

// Puts the positions in `to_read` longest first (ties keep their order);
// answers the duration in seconds of each record read, by position.
std::vector<double> order_longest_first(std::span<const records::FileRecord> records,
                                        std::vector<std::uint64_t>& to_read) {
  std::vector<double> durations(records.size(), 0.0);
  for (const std::uint64_t p : to_read) durations[p] = parse_duration_seconds(records[p].duration);
  // Starting with the longest files keeps one of them from running alone at the end while the
  // other cores idle. Durations of 5, 90 and 5 s at positions 0, 1 and 2 give the order 1, 0, 2.
  std::stable_sort(to_read.begin(), to_read.end(), [&](std::uint64_t a, std::uint64_t b) {
    // strong_order ranks even NaN consistently, which the sort needs from its comparison; a plain
    // greater-than would not.
    return std::strong_order(durations[a], durations[b]) > 0;
  });
  return durations;
}

// Reading audio, longest first, on every core, the results saved in batches
// as they come. Answers when the reading began.
Clock::time_point read_audio(const Scan& scan, std::vector<std::uint64_t> to_read, ContentScanResult& result) {
  const auto& records = scan.records;
  scan.set_weight("Reading audio", static_cast<double>(to_read.size()) / 30.0);
  scan.begin("Reading audio");
  // Must come before `files` is built: a result's position indexes both lists, so `to_read` may
  // not be reordered after this.
  const std::vector<double> durations = order_longest_first(records, to_read);
  double total_weight = 0.0;
  // Every file weighs at least one second, so files with a short or unknown duration still move
  // the progress: 0 s and 9 s weigh 1 + 9 = 10.
  for (const std::uint64_t p : to_read) total_weight += std::max(durations[p], 1.0);
  total_weight = std::max(total_weight, 1.0);

  std::vector<fs::path> files;
  files.reserve(to_read.size());
  for (const std::uint64_t p : to_read) files.emplace_back(records::disk_path(records[p]));

  const auto reading_start = Clock::now();
  auto last_save = reading_start;
  // Set back by one interval so that the first result is reported at once.
  auto last_progress = reading_start - std::chrono::milliseconds(100);
  const std::uint64_t reused = result.counts.reused;
  scan.status(2, reused ? fmt::format("Reading audio of {} files ({} reused from saved audio data)", to_read.size(), reused)
                        : fmt::format("Reading audio of {} files", to_read.size()));

  ResultQueue<ReadFile> queue;
  // The thread holds references to locals of this function, so it has to be joined before any of
  // them goes away.
  std::thread reader([&] {
    try {
      fingerprint_batch_task(files, scan.cancel, [&](FileAudioResult&& r) {
        queue.push(prepare_read_file(scan, to_read, result, std::move(r)));
        return true;
      });
    } catch (const std::exception& ex) {
      core::log::warn(kTarget, "Reading audio stopped: {}", ex.what());
    }
    // Placed after the catch so that the loop below also ends when the batch failed; an exception
    // leaving the thread would end the program.
    queue.close();
  });

  const std::uint64_t batch = std::max<std::uint64_t>(1, scan.options.batch_size);
  const auto save_interval = std::chrono::seconds(std::max<std::uint64_t>(1, scan.options.save_seconds));
  store::PendingSaves pending;
  // Called from the scan's loop alone, so `pending` needs no lock. Without a pool the rows are
  // just dropped.
  const auto save_pending = [&] {
    if (scan.pool) store::save_audio_hashes_and_levels(std::move(pending), scan.pool, kFingerprintVersion);
    pending = {};
    last_save = Clock::now();
  };
  std::uint64_t processed = 0;
  double processed_weight = 0.0;
  while (true) {
    if (scan.cancelled()) break;
    bool finished = false;
    // The short wait bounds how long a cancel goes unnoticed while no results come in.
    auto message = queue.pop(std::chrono::milliseconds(50), finished);
    if (!message) {
      if (finished) break;
      continue;
    }
    const std::uint64_t p = to_read[message->position];
    ++processed;
    processed_weight += std::max(durations[p], 1.0);
    if (!message->kept) continue;
    take_read_file(scan, p, *message, result, pending);
    // Saves on whichever comes first, by default 1,000 files or 30 seconds. The time is looked at
    // only when a result has been taken.
    if (pending.fingerprints.size() >= batch || Clock::now() - last_save >= save_interval) save_pending();
    if (Clock::now() - last_progress >= std::chrono::milliseconds(100) || processed == to_read.size()) {
      last_progress = Clock::now();
      const double f = processed_weight / total_weight;
      // Reading spans 2 to 95 percent of the main line: half the weight done gives 2 + floor(46.5)
      // = 48.
      scan.status(2 + static_cast<std::uint64_t>(std::floor(93.0 * f)),
                  fmt::format("Reading audio: {} of {}{}", processed, to_read.size(),
                              remaining_time_text(f, seconds_since(reading_start))));
      scan.detail(static_cast<std::uint64_t>(std::floor(100.0 * f)), fs::path(records[p].path).filename().string());
    }
  }
  reader.join();
  // Stores the last, partly filled batch, also after a cancel, so files already taken need not be
  // decoded again.
  save_pending();
  return reading_start;
}

}  // namespace

std::variant<ContentScanResult, std::string> scan_audio_content(std::span<const records::FileRecord> records,
                                                                const std::string& stage,
                                                                const std::atomic<bool>& cancel,
                                                                const ContentScanOptions& options, store::Pool* pool,
                                                                AudioScanMode mode, const ScanReporter& rep) {
  // With fetch_waveforms off but the store open, every file found is read afresh and the new rows
  // are still saved.
  const Scan scan{records, stage, cancel, options, pool, mode, rep, pool && options.fetch_waveforms, Clock::now()};
  ContentScanResult result;
  if (!check_files(scan, result)) return std::string(kScanAborted);
  // Must precede the lookup, so that rows of moved files are already under their new paths when
  // they are searched for.
  if (scan.use_saved && !(prepare_lookup_index(scan) && follow_moved_files(scan, result)))
    return std::string(kScanAborted);
  auto to_read = load_saved_audio_data(scan, result);
  if (!to_read) return std::string(kScanAborted);
  const auto reading_start = read_audio(scan, std::move(*to_read), result);

  const ContentScanCounts& counts = result.counts;
  // The partial result is discarded, but the rows saved so far remain for a later scan.
  if (cancel.load()) {
    core::log::info(kTarget, "Similarity Search cancelled; {} new fingerprints saved", counts.computed);
    return std::string(kScanAborted);
  }
  core::log::info(kTarget,
            "Fingerprints: {} reused from orvan.sqlite, {} computed, {} unusable (unreadable, silent or too short), {} "
            "files not found{} ({:.1f} s)",
            counts.reused, counts.computed, counts.unusable, counts.not_found, pool ? "" : "; not saved",
            seconds_since(reading_start));
  // An error only if not one file was found: with 3 of 10 missing and 7 reused the result is
  // returned as usual, and an empty record list gives an empty result.
  if (counts.not_found > 0 && counts.reused + counts.computed + counts.unusable == 0)
    return fmt::format(
        "None of the {} files in this database could be found, so their audio couldn't be compared.\n\nIs the drive "
        "that holds them connected?",
        counts.not_found);
  return result;
}

}  // namespace orvane::analysis
