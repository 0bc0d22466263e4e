/*
 * Records are grouped by sorting pairs of key hash and position, so keying and sorting run on many
 * workers while one serial pass settles the group numbers. The search works on positions first and
 * moves the records only once the whole table of groups is known. Groups of two or more are handed
 * to the outcome before the marking, which then runs over the groups in parallel. The cancel flag
 * is read during keying and again during marking, and either way the caller gets an empty outcome.
 */
#include "search/grouping.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>

#include "core/log.h"
#include "core/progress.h"
#include "platform/memory_advice.h"
#include "search/keeper.h"

namespace orvane::search {

namespace {
constexpr const char* kTarget = "orvan_lib::search";
// Steps between two progress reports, counted in records while keying and in groups while marking.
constexpr std::uint64_t kProgressEvery = 1231;
using records::FileRecord;
using records::RecordGroup;
using records::RecordGroups;
}  // namespace

void flatten_groups(records::RecordGroups& groups) {
  // Zero or one group is already flat. An empty list stays empty, so a caller that goes on to use
  // front() must check for that itself.
  if (groups.size() < 2) return;
  // offsets[g] is where group g starts in the joined list: sizes 2, 0 and 3 give 0, 2, 2, 5. The
  // ranges never overlap, so the workers can write without a lock and the record order is kept.
  std::vector<std::size_t> offsets(groups.size() + 1, 0);
  for (std::size_t g = 0; g < groups.size(); ++g) offsets[g + 1] = offsets[g] + groups[g].size();
  const std::size_t total = offsets.back();
  // One block for all records, on huge pages, filled by all workers.
  std::vector<records::FileRecord> all;
  all.reserve(total);
  // The advice has to come between reserve and resize: the block exists by then, but resize is
  // what builds the records and first touches its pages.
  platform::advise_huge_pages(all.data(), total * sizeof(records::FileRecord));
  all.resize(total);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups.size(), 1024),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t g = r.begin(); g != r.end(); ++g) {
                        std::move(groups[g].begin(), groups[g].end(),
                                  all.begin() + static_cast<std::ptrdiff_t>(offsets[g]));
                        // Swapping with a temporary frees the emptied group on the worker, so both
                        // copies of the storage do not stay around until the clear below.
                        records::RecordGroup().swap(groups[g]);
                      }
                    });
  groups.clear();
  groups.push_back(std::move(all));
}

void split_into_single_groups(records::RecordGroups& groups) {
  flatten_groups(groups);
  if (groups.empty()) return;
  // The list is moved out first, because clearing the groups would destroy the records with it.
  std::vector<records::FileRecord> all = std::move(groups.front());
  groups.clear();
  groups.reserve(all.size());
  for (auto& r : all) {
    groups.emplace_back();
    groups.back().push_back(std::move(r));
  }
}

namespace {

// The grouping itself, over any list of records: `at(i)` is the record at
// position i of n.
template <class RecordAt>
std::optional<KeyGroups> group_positions(std::size_t n, RecordAt&& at, const MatchKey& key,
                                         const std::atomic<bool>& cancel, std::uint64_t step,
                                         const std::function<void(std::uint64_t)>& on_step) {
  // Positions take 32 bits and UINT32_MAX later means "no group", so n must stay below that value.
  struct Entry {
    std::uint64_t hash;
    std::uint32_t pos;
  };
  std::vector<Entry> entries(n);
  std::atomic<std::uint64_t> counter{0};
  std::atomic<bool> stopped{false};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      // One worker that sees the cancel passes it on through `stopped`, and the others leave at
      // their next record. The entries are then only partly filled, which is why nothing is sorted
      // after a stop.
      if (cancel.load(std::memory_order_relaxed) || stopped.load(std::memory_order_relaxed)) {
        stopped.store(true, std::memory_order_relaxed);
        return;
      }
      entries[i] = {key.hash(at(i)), static_cast<std::uint32_t>(i)};
    }
    // Counted per chunk; every multiple of the step passed is reported.
    const std::uint64_t before = counter.fetch_add(r.size());
    // Each chunk gets its own range of counts from fetch_add, so a multiple is reported once,
    // though not always in rising order. With step 1231, a chunk that takes the count from 1000 to
    // 4000 reports 1231, 2462 and 3693. The step must not be zero.
    if (on_step)
      for (std::uint64_t m = (before / step + 1) * step; m <= before + r.size(); m += step) on_step(m);
  });
  if (stopped.load() || cancel.load()) return std::nullopt;

  // Ties go by position, which makes the result of the unstable parallel sort the same on every
  // run. It also puts the lowest position first in a run, so a group's first record is the
  // earliest one.
  tbb::parallel_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.pos < b.pos;
  });

  // Group number of every position; within a run of equal hashes the keys are
  // compared in full, so a hash collision never joins two different keys.
  constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> group_of(n, kNone);
  std::vector<std::uint32_t> first_of;  // first position of each group
  first_of.reserve(n / 2 + 1);
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && entries[j].hash == entries[i].hash) ++j;
    // A hash that occurs once cannot share its key with another record, so no full comparison is
    // needed.
    if (j - i == 1) {
      group_of[entries[i].pos] = static_cast<std::uint32_t>(first_of.size());
      first_of.push_back(entries[i].pos);
    } else {
      // Only groups opened within this run can match, and they start at this index. If positions
      // 2, 5 and 9 share a hash but only 2 and 9 share a key, 2 opens a group, 5 opens the next
      // one and 9 joins the first.
      const std::size_t groups_before = first_of.size();
      for (std::size_t k = i; k < j; ++k) {
        const std::uint32_t pos = entries[k].pos;
        std::uint32_t g = kNone;
        // Comparing with the first record of each group is enough only while key.equal is
        // transitive.
        for (std::size_t c = groups_before; c < first_of.size(); ++c) {
          if (key.equal(at(first_of[c]), at(pos))) {
            g = static_cast<std::uint32_t>(c);
            break;
          }
        }
        if (g == kNone) {
          g = static_cast<std::uint32_t>(first_of.size());
          first_of.push_back(pos);
        }
        group_of[pos] = g;
      }
    }
    i = j;
  }
  entries.clear();
  entries.shrink_to_fit();

  // Number the groups in the order of their first record.
  const std::size_t g_count = first_of.size();
  std::vector<std::uint32_t> order(g_count);
  for (std::uint32_t g = 0; g < g_count; ++g) order[g] = g;
  // Group numbers so far follow the hashes. With first positions 7, 0 and 4, `order` becomes 1, 2,
  // 0 and its inverse `rank` becomes 2, 0, 1, so old group 0 ends up last.
  tbb::parallel_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return first_of[a] < first_of[b]; });
  std::vector<std::uint32_t> rank(g_count);
  for (std::uint32_t k = 0; k < g_count; ++k) rank[order[k]] = k;

  KeyGroups out;
  out.offsets.assign(g_count + 1, 0);
  // Sizes are counted one slot ahead, so the running sum turns them into starts: sizes 2, 1 and 3
  // are held as 0, 2, 1, 3 and become 0, 2, 3, 6. Without records the table is a single 0 and
  // size() is 0.
  for (std::size_t p = 0; p < n; ++p) ++out.offsets[rank[group_of[p]] + 1];
  for (std::size_t g = 0; g < g_count; ++g) out.offsets[g + 1] += out.offsets[g];
  out.positions.resize(n);
  // `fill` holds the next free place of each group. Walking p upwards keeps the positions within a
  // group in record order.
  std::vector<std::uint32_t> fill(out.offsets.begin(), out.offsets.end() - 1);
  for (std::size_t p = 0; p < n; ++p) out.positions[fill[rank[group_of[p]]]++] = static_cast<std::uint32_t>(p);
  return out;
}

}  // namespace

std::optional<KeyGroups> group_by_match_key(const std::vector<records::FileRecord>& records, const MatchKey& key,
                                            const std::atomic<bool>& cancel, std::uint64_t step,
                                            const std::function<void(std::uint64_t)>& on_step) {
  return group_positions(
      records.size(), [&](std::size_t i) -> const records::FileRecord& { return records[i]; }, key, cancel, step,
      on_step);
}

SearchOutcome find_duplicate_groups(const core::AppHandle& app, database::Database& db, const records::Enabled& enabled,
                                    const records::Preferences& prefs) {
  core::log::info(kTarget, "Starting Duplicate Search");
  core::begin_stage(app, "Grouping records");
  // Gathering leaves every record alone in its group. Such records are
  // grouped where they lie: a record alone by its key keeps its group as it
  // is, and the first record of a key lends its group to the others. Records
  // arriving in groups of several are first put in one list.
  const bool singles = !db.records.empty() && std::all_of(db.records.begin(), db.records.end(),
                                                          [](const RecordGroup& g) { return g.size() == 1; });
  // Flattening leaves an empty list empty, so one empty group is added to give sources.front()
  // something to refer to.
  if (!singles) {
    flatten_groups(db.records);
    if (db.records.empty()) db.records.emplace_back();
  }
  records::RecordGroups& sources = db.records;
  const std::size_t record_total = singles ? sources.size() : sources.front().size();
  // At least 1, because the progress percentage divides by it.
  const std::uint64_t total = std::max<std::uint64_t>(record_total, 1);
  const std::atomic<bool>& cancel = *db.cancel;

  MatchKey key(prefs.match_criteria, false);
  auto on_step = [&](std::uint64_t count) {
    core::report_status(app, "Duplicate Search", count * 100 / total, fmt::format("Organizing Records: {}/{}", count, total));
  };
  auto grouped = singles ? group_positions(
                               record_total, [&](std::size_t i) -> const FileRecord& { return sources[i].front(); },
                               key, cancel, kProgressEvery, on_step)
                         : group_by_match_key(sources.front(), key, cancel, kProgressEvery, on_step);
  if (!grouped) {
    // Nothing has been moved at this point, so every record is still in place. Flattening leaves
    // the same single list that the other path made before grouping.
    if (singles) flatten_groups(db.records);
    core::log::info(kTarget, "Aborting duplicate search - early exit");
    return EmptyOutcome{};
  }
  core::report_status(app, "Duplicate Search", 100, fmt::format("Organizing Records: {}/{}", total, total));
  core::log::debug(kTarget, "marking dupes");
  core::begin_stage(app, "Marking duplicates");

  const std::size_t g_count = grouped->size();
  const std::uint64_t g_total = std::max<std::uint64_t>(g_count, 1);
  records::RecordGroups groups(g_count);
  DuplicatesOutcome outcome;
  outcome.enabled = enabled;
  // Only the missing-file check has looked at every file already; the dual-mono
  // check has not, so the keeper choice must look for itself then.
  outcome.skip_file_check = enabled.invalidpath;
  // Slot of every group of two or more among the outcome groups.
  std::vector<std::uint32_t> slot(g_count, UINT32_MAX);
  std::uint32_t copies = 0;
  // Slots are numbered serially before the parallel loop: group sizes 1, 3, 1, 2 give none, 0,
  // none, 1. Each worker then writes to an outcome group of its own.
  for (std::size_t g = 0; g < g_count; ++g)
    if (grouped->offsets[g + 1] - grouped->offsets[g] >= 2) slot[g] = copies++;
  outcome.groups.resize(copies);
  // A position belongs to exactly one group, so no two workers move the same source record.
  tbb::parallel_for(std::size_t{0}, g_count, [&](std::size_t g) {
    const std::uint32_t begin = grouped->offsets[g], end = grouped->offsets[g + 1];
    auto& group = groups[g];
    if (singles) {
      group = std::move(sources[grouped->positions[begin]]);
      if (end - begin > 1) group.reserve(end - begin);
      for (std::uint32_t k = begin + 1; k < end; ++k) {
        RecordGroup& source = sources[grouped->positions[k]];
        group.push_back(std::move(source.front()));
        RecordGroup().swap(source);
      }
    } else {
      std::vector<records::FileRecord>& records = sources.front();
      group.reserve(end - begin);
      for (std::uint32_t k = begin; k < end; ++k) group.push_back(std::move(records[grouped->positions[k]]));
    }
    // Assigned rather than moved, because the marking below still needs `group`. The outcome
    // therefore receives the records as they were before marking.
    if (slot[g] != UINT32_MAX) outcome.groups[slot[g]] = group;
  });
  grouped.reset();
  // `sources` refers to this list, so it must not be cleared until all records have been moved
  // out.
  db.records.clear();

  std::atomic<std::uint64_t> counter{0};
  const DuplicateGroupOptions marking{.similar_filenames = enabled.filename,
                                      .audiosuite_tags = enabled.audiosuite,
                                      .skip_file_check = outcome.skip_file_check};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, g_count, 256), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t g = r.begin(); g != r.end(); ++g) {
      // After a cancel the remaining groups are emptied instead of marked, which lets the loop run
      // out quickly.
      if (cancel.load()) {
        groups[g].clear();
        continue;
      }
      const std::uint64_t n = counter.fetch_add(1) + 1;
      if (n % kProgressEvery == 0)
        core::report_status(app, "Duplicate Search", n * 100 / g_total,
                           fmt::format("Marking Duplicates: {}/{}", n, g_total));
      if (groups[g].size() >= 2)
        groups[g] = process_duplicate_group(std::move(groups[g]), prefs, marking);
    }
  });
  // Checked once more after the loop, so that a half-marked set of groups never reaches the
  // Database.
  if (cancel.load()) {
    core::log::info(kTarget, "Aborting duplicate search - early exit");
    return EmptyOutcome{};
  }
  core::report_status(app, "Duplicate Search", 100, fmt::format("Marking Duplicates: {}/{}", total, total));
  db.records = std::move(groups);
  core::log::debug(kTarget, "all done!");
  return outcome;
}

}  // namespace orvane::search
