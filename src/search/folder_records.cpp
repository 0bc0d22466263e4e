/*
 * Turns the audio files under some folders into one group of records. find_folder_files lists the
 * files with their signatures, and gather_folder_records looks those up among the saved details
 * and has the rest read by parallel workers. The results pass through a locked queue to the
 * calling thread, which alone updates the details map, saves batches and reports progress.
 * folder_file_record then builds a record for each file that has details. A store that is absent
 * or fails costs only the saving and reuse of details, not the search.
 */
#include "search/folder_records.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "store/file_signature.h"
#include "store/path_key.h"
#include "core/log.h"
#include "core/progress.h"
#include "audio/audio_error.h"
#include "audio/codecs/audio_file.h"
#include "search/group_split_sets.h"
#include "audio/split/split_sets.h"
#include "records/durations.h"
#include "records/filename_keys.h"
#include "core/path_names.h"
#include "store/orvan_state.h"
#include "store/pool.h"
#include "store/saved_details.h"

namespace orvane::search {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "orvan_lib::database";
using Clock = std::chrono::steady_clock;

// The outcome of reading one file. Empty details with save still true is a result too: it is saved
// as "has no details", so the file need not be opened again while unchanged.
struct ReadResult {
  std::string signature;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::optional<audio::AudioDetails> details;
  // False when nothing could be learned of the file this time (it could not
  // be read, or the reading crashed): it is read again next time.
  bool save = true;
};

// In the result, a signature with empty details is a file known to have none, while a signature
// that is not in the map still has to be read. On a store failure nothing is returned, and the
// caller then reads all files.
std::optional<std::map<std::string, std::optional<audio::AudioDetails>>> read_saved_details(
    const std::shared_ptr<store::Pool>& pool, const std::vector<FoundFile>& files) {
  std::vector<store::FileSignature> signatures;
  signatures.reserve(files.size());
  for (const auto& f : files) signatures.push_back({f.signature, f.size, f.mtime_ns});
  try {
    return store::read_saved_details(*pool, signatures);
  } catch (const std::exception& e) {
    core::log::warn(kTarget, "Couldn't read saved file details: {}", e.what());
    return std::nullopt;
  }
}

// Without a pool nothing is saved. A failed save is only logged, as the caller already holds the
// same details in memory for this search.
void save_file_details(const std::shared_ptr<store::Pool>& pool, const std::vector<ReadResult>& batch) {
  if (!pool || batch.empty()) return;
  std::vector<store::FileDetails> rows;
  rows.reserve(batch.size());
  for (const auto& r : batch)
    if (r.save) rows.push_back({{r.signature, r.size, r.mtime_ns}, r.details});
  try {
    store::save_file_details(*pool, rows);
  } catch (const std::exception& e) {
    core::log::warn(kTarget, "Couldn't save file details: {}", e.what());
  }
}

// Reads one file's details into the result (none when it cannot be read). A
// crash inside the codec is caught here so the other files go on.
void read_details(const std::string& path, ReadResult& out) {
  try {
    auto file = audio::open_audio_file(fs::path(path));
    // A file no codec serves is known without details until it changes, so
    // it is not opened again on every search.
    if (!file.codec) return;
    out.details = file.codec->info(file.path.native());
  } catch (const audio::FileSystemError&) {
    // The file could not be read this time (a drive gone to sleep, a lock, a
    // vanished path): nothing is known about its header, so nothing is saved.
    out.save = false;
  } catch (const audio::AudioError&) {
    // A header that can't be read stays unreadable until the file changes.
  } catch (const std::exception& e) {
    out.save = false;
    core::log::error("orvan_lib", "Crashed on {}: {} (that file failed; the app carried on)", path, e.what());
  } catch (...) {
    out.save = false;
    core::log::error("orvan_lib", "Crashed on {}: {} (that file failed; the app carried on)", path, "unknown error");
  }
}

}  // namespace

std::vector<FoundFile> find_folder_files(const std::vector<std::string>& folders, const records::Preferences& prefs) {
  // The walk, the split sets (registered, their partners folded into the L
  // file) and the signatures are the split-set grouping's.
  std::vector<std::string> roots;
  roots.reserve(folders.size());
  for (const auto& folder : folders) {
    std::error_code ec;
    // A relative folder and its absolute spelling then give the same file paths, so the duplicates
    // can be dropped below. If this fails, the folder is used as given.
    fs::path absolute = fs::absolute(fs::path(folder), ec);
    roots.push_back(ec ? folder : absolute.string());
  }
  auto grouped = search::group_split_sets(roots, prefs);
  // Overlapping folders such as "/a" and "/a/b" list "/a/b/x.wav" twice. unique drops only
  // neighbours, so the sort must come first; the order also decides the record ids.
  std::sort(grouped.begin(), grouped.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  grouped.erase(std::unique(grouped.begin(), grouped.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                grouped.end());

  std::vector<FoundFile> out;
  out.reserve(grouped.size());
  for (auto& [path, sig] : grouped) {
    FoundFile f;
    f.path = path.string();
    f.signature = std::move(sig.key);
    f.size = sig.size;
    f.mtime_ns = sig.mtime_ns;
    if (auto set = audio::find_split_partners(path))
      for (const auto& member : *set) f.split_partners.push_back(member.string());
    out.push_back(std::move(f));
  }
  return out;
}

records::FileRecord folder_file_record(const FoundFile& file, const audio::AudioDetails& details, std::uint64_t position,
                              const records::Enabled& enabled, const records::Preferences& prefs) {
  records::AlgorithmSet tags;
  bool keep = true;
  // A duration that can't be parsed skips both limits, so the file can still get Keep. The limits
  // themselves are allowed: with min_dur 1, a file of 0.5 s is tagged and one of exactly 1 s is
  // not.
  if (auto seconds = records::parse_duration_seconds(details.duration)) {
    if (enabled.duration && *seconds < enabled.min_dur) {
      tags.insert(records::Algorithm::Duration);
      keep = false;
    }
    if (enabled.longduration && *seconds > enabled.max_dur) {
      tags.insert(records::Algorithm::LongDuration);
      keep = false;
    }
  }
  const std::string path_text = store::lossy_utf8(file.path);
  bool tagged = false;
  if (enabled.filetags)
    tagged = std::any_of(prefs.autoselects.begin(), prefs.autoselects.end(),
                         [&](const std::string& t) { return !t.empty() && path_text.find(t) != std::string::npos; });
  // A path match takes the place of Keep even when the duration is within the limits, and it can
  // stand beside a Duration or LongDuration tag. Empty autoselect texts are passed over above
  // because every path contains the empty string.
  if (tagged)
    tags.insert(records::Algorithm::FileTags);
  else if (keep)
    tags.insert(records::Algorithm::Keep);

  std::string duration = details.duration;
  // Brings durations to one text form; one that doesn't parse keeps the codec's text.
  if (auto ms = records::parse_duration_ms(details.duration)) duration = records::format_duration_ms(*ms);

  records::FileRecord r;
  r.path = path_text;
  r.duration = duration;
  r.description = details.description;
  // A split set is shown as one file with as many channels as it has members: a set of six files
  // gives "6".
  const std::size_t channels = file.split_partners.empty() ? details.channels : file.split_partners.size();
  const std::string channels_text = std::to_string(channels);
  const std::string bits_text = std::to_string(details.bits_per_sample);
  const std::string rate_text = std::to_string(details.sample_rate);
  std::vector<records::ColumnValues::EntryView> columns{{"FilePath", path_text}};
  if (auto parent = core::path_parent_view(path_text)) columns.emplace_back("Pathname", *parent);
  if (auto name = core::path_file_name_view(path_text)) columns.emplace_back("Filename", *name);
  columns.emplace_back("Duration", duration);
  columns.emplace_back("Channels", channels_text);
  columns.emplace_back("BitDepth", bits_text);
  columns.emplace_back("SampleRate", rate_text);
  columns.emplace_back("Description", details.description);
  if (!details.origination_date.empty()) columns.emplace_back("BWDate", details.origination_date);
  // Added only when the conversion to UTF-8 changed the path, so the record still carries the real
  // bytes of the name on disk.
  if (path_text != file.path) columns.emplace_back(records::kDiskPathColumn, file.path);
  r.column_values.assign(columns);
  r.algorithms = tags;
  // Counted from 1: the page keeps id 0 for its placeholder row, which it
  // never plays, marks or processes.
  r.id = position + 1;
  r.samplerate = details.sample_rate;
  r.bitdepth = details.bits_per_sample;
  r.channels = details.channels;
  r.dual_mono = records::kDualMonoUndetermined;
  records::filename_key(r, enabled.filename, enabled.audiosuite, prefs);
  return r;
}

void gather_folder_records(database::Database& db, const std::vector<std::string>& folders, const records::Enabled& enabled,
                           const records::Preferences& prefs, const core::AppHandle& app) {
  core::report_status(app, "Finding Files", 0, "Looking for audio files...");
  std::vector<FoundFile> files = find_folder_files(folders, prefs);
  // db.cancel must be set before the call. The reader thread uses this reference as well, so the
  // flag has to live until the join below.
  const auto& cancel = *db.cancel;
  if (cancel.load()) return;
  core::log::info(kTarget, "Folder search: {} files in {} folders", files.size(), folders.size());

  std::map<std::string, std::optional<audio::AudioDetails>> details;
  std::shared_ptr<store::Pool> pool = store::orvan_pool(app);
  if (pool) {
    core::report_status(app, "Finding Files", 0, "Checking saved file details...");
    if (auto saved = read_saved_details(pool, files)) details = std::move(*saved);
  }

  // Points into files, which must not be changed or resized until the reader has been joined.
  std::vector<const FoundFile*> to_read;
  for (const auto& f : files)
    if (!details.count(f.signature)) to_read.push_back(&f);
  core::log::info(kTarget, "Folder search: {} saved, {} to read", files.size() - to_read.size(), to_read.size());

  const std::size_t batch_size = std::max<std::uint64_t>(prefs.batch_size, 1);
  // A setting of 0 counts as one second; otherwise the time test would hold after each file and
  // save them one by one.
  const auto save_every = std::chrono::seconds(std::max<std::uint64_t>(prefs.save_seconds, 1));
  const std::size_t total = to_read.size();

  // Workers read files and queue their results; this thread alone keeps the
  // details and the save batch, so at most one save runs at a time.
  struct Queue {
    std::mutex m;
    std::condition_variable cv;
    std::deque<ReadResult> items;
    bool done = false;
  };
  auto queue = std::make_shared<Queue>();
  // parallel_for blocks its caller until all files are done, so it runs on a thread of its own and
  // leaves this one free to save and report meanwhile.
  std::thread reader([queue, &to_read, &cancel] {
    try {
      tbb::parallel_for(std::size_t{0}, to_read.size(), [&](std::size_t i) {
        if (cancel.load()) return;
        const FoundFile& f = *to_read[i];
        ReadResult r{f.signature, f.size, f.mtime_ns, std::nullopt, true};
        read_details(f.path, r);
        // Locked after the file has been read, so the workers wait for each other only while
        // queueing a result.
        std::lock_guard l(queue->m);
        queue->items.push_back(std::move(r));
        queue->cv.notify_one();
      });
    } catch (...) {
      // The results received so far count.
    }
    // Also reached after an exception, as the loop below would otherwise wait forever. All workers
    // have finished by now, so done with an empty queue means that nothing more will come.
    std::lock_guard l(queue->m);
    queue->done = true;
    queue->cv.notify_one();
  });

  std::vector<ReadResult> batch;
  std::size_t count = 0;
  auto last_save = Clock::now();
  auto last_report = Clock::now();
  bool cancelled = false;
  for (;;) {
    std::unique_lock l(queue->m);
    // A cancel does not signal the condition variable, so the timeout is what lets the loop notice
    // it, within about 100 ms when no results come in.
    queue->cv.wait_for(l, std::chrono::milliseconds(100), [&] { return !queue->items.empty() || queue->done; });
    // Leaving the loop releases the lock, which the workers still need before they can be joined.
    // Results left in the queue are dropped and not saved.
    if (cancel.load()) {
      cancelled = true;
      break;
    }
    // The items are looked at before done, so results queued just before the end are still taken.
    if (queue->items.empty()) {
      if (queue->done) break;
      continue;
    }
    std::deque<ReadResult> got;
    // Takes the whole queue at once, so that the slow saving and reporting below run without the
    // lock and don't hold up the workers.
    got.swap(queue->items);
    l.unlock();
    for (auto& r : got) {
      ++count;
      // Must come before the move into the batch, which empties r.
      details[r.signature] = r.details;
      batch.push_back(std::move(r));
      if (batch.size() >= batch_size || Clock::now() - last_save >= save_every) {
        save_file_details(pool, batch);
        batch.clear();
        last_save = Clock::now();
      }
      // Reports at most about ten times a second, plus once for the last file so that the count
      // ends at the total.
      if (Clock::now() - last_report >= std::chrono::milliseconds(100) || count == total) {
        core::report_status(app, "Reading Files", count * 100 / std::max<std::size_t>(total, 1),
                           fmt::format("Reading new or changed files: {} of {}", count, total));
        last_report = Clock::now();
      }
    }
  }
  // The workers stop taking files once the flag is set; wait for them so
  // nothing outlives this call.
  reader.join();
  // Saves the rest that did not fill a batch, after a cancel too, so files already taken from the
  // queue need not be read again.
  save_file_details(pool, batch);
  if (cancelled || cancel.load()) {
    core::log::info(kTarget, "Folder search cancelled after reading {} of {} files (saved)", count, total);
    return;
  }

  records::RecordGroup group;
  group.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto it = details.find(files[i].signature);
    if (it == details.end() || !it->second) continue;
    // The id follows the place in files, not in the group. If the second of three files has no
    // details, the ids are 1 and 3.
    group.push_back(folder_file_record(files[i], *it->second, i, enabled, prefs));
  }
  core::log::info(kTarget, "Folder search: {} audio files", group.size());
  db.records.clear();
  db.records.push_back(std::move(group));
}

}  // namespace orvane::search
