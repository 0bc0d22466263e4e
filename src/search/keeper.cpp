/*
 * Ranks groups of copies by the Keep Order and hands each group back reordered, with its algorithm
 * tags and reason texts set. process_duplicate_group ranks the whole group, splits it by file
 * status, then ranks and tags again the list that is to supply the keeper. mark_similarity_group
 * uses the same ranking but looks at no file. Both depend on position: after assign_keep_reasons
 * the record at index 0 is the keeper, and the tagging that follows spares that index when it
 * takes Keep away.
 */
#include "search/keeper.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/file_status.h"
#include "platform/volumes.h"
#include "search/drive_states.h"
#include "records/filename_keys.h"
#include "core/path_names.h"

namespace orvane::search {

namespace {

using records::FileRecord;

// Fixed reason texts. Reasons decided by a user rule are built in rule_text instead, since they
// name the column and the values.
constexpr const char* kFirstOfEquals = "First of equals (no rule told them apart)";
constexpr const char* kNotFlagged = "Not flagged by another check";
constexpr const char* kOriginalFilename = "Original filename";
constexpr const char* kNotAudioSuite = "Not an AudioSuite copy";
constexpr const char* kTied = "Tied with the keeper (no rule told them apart)";
constexpr const char* kRenamedCopy = "Numbered or renamed copy";
constexpr const char* kAudioSuiteCopy = "AudioSuite copy";
constexpr const char* kOnlyCopy = "Only copy found on disk";
constexpr const char* kDriveNotConnected = "Drive not connected: connect it and search again";

std::string_view trim_ws(std::string_view s) { return core::trim_unicode(s); }

// A stored value as a reason text shows it: bytes that are not UTF-8 mended.
std::string shown(std::string_view value) {
  return core::is_valid_utf8(value) ? std::string(value) : core::lossy_utf8(value);
}

// The rule text for the keeper (`keeper` true) or for another record.
std::string rule_text(const records::PreservationLogic& rule, bool keeper, const records::FileRecord& keeper_record,
                      const records::FileRecord* other) {
  const std::string& c = rule.column;
  const std::string& v = rule.variable;
  auto pick = [&](const char* for_keeper, const char* for_other) {
    // Column and variable are passed to every template. fmt ignores arguments a template does not
    // use, so the interleaved and split mono texts get by with one placeholder. The template is
    // picked at run time, which is why it needs fmt::runtime.
    return fmt::format(fmt::runtime(keeper ? for_keeper : for_other), c, v);
  };
  switch (rule.op) {
    case records::RuleOperator::Largest:
    case records::RuleOperator::Smallest: {
      const bool largest = rule.op == records::RuleOperator::Largest;
      const auto kv = column_value(c, keeper_record);
      if (keeper) {
        const char* word = largest ? "Largest" : "Smallest";
        // A keeper without a value in the column still gets a sentence, just without the brackets.
        if (kv && !kv->empty()) return fmt::format("{} {} ({})", word, c, shown(*kv));
        return fmt::format("{} {}", word, c);
      }
      // The values are read as the comparison read them, as the records
      // hold them: " 9" did not read as a number there, so it is not called
      // lower than +8 here. They are shown without the white space around
      // them.
      const auto ov = other ? column_value(c, *other) : std::nullopt;
      // A column that is absent reads as empty text from here on. It then parses as Unreadable and
      // ends in the "No ..." sentence, the same as a value of white space only.
      const std::string_view r = ov.value_or(std::string_view());
      const std::string_view k = kv.value_or(std::string_view());
      SortValue sv = parse_sort_value(r);
      const char* word = nullptr;
      // The word follows the kind of the other record's value alone. Under Largest, 48000 against
      // a keeper with 96000 gives "Lower ... (48000 vs 96000)", the losing value first; under
      // Smallest the word would be "Higher".
      switch (sv.kind) {
        case SortValue::Kind::Unreadable:
          if (trim_ws(r).empty()) return fmt::format("No {}", c);
          return fmt::format("{} unreadable ({})", c, shown(trim_ws(r)));
        case SortValue::Kind::Integer: word = largest ? "Lower" : "Higher"; break;
        case SortValue::Kind::Duration: word = largest ? "Shorter" : "Longer"; break;
        case SortValue::Kind::Date: word = largest ? "Earlier" : "Later"; break;
      }
      return fmt::format("{} {} ({} vs {})", word, c, shown(trim_ws(r)), shown(trim_ws(k)));
    }
    case records::RuleOperator::Contains: return pick("{} contains “{}”", "{} doesn’t contain “{}”");
    case records::RuleOperator::DoesNotContain: return pick("{} doesn’t contain “{}”", "{} contains “{}”");
    case records::RuleOperator::Is: return pick("{} is “{}”", "{} isn’t “{}”");
    case records::RuleOperator::IsNot: return pick("{} isn’t “{}”", "{} is “{}”");
    case records::RuleOperator::IsEmpty: return pick("{} is empty", "{} isn’t empty");
    case records::RuleOperator::IsNotEmpty: return pick("{} isn’t empty", "{} is empty");
    case records::RuleOperator::Interleaved: return pick("{} are interleaved", "{} are split mono");
    case records::RuleOperator::SplitMono: return pick("{} are split mono", "{} are interleaved");
  }
  // Reached only when the operator is none of the cases above; the rule then has no text of its
  // own.
  return {};
}

std::string numbered_rule(const records::Preferences& prefs, std::uint32_t criterion, bool keeper,
                          const records::FileRecord& keeper_record, const records::FileRecord* other) {
  // Criteria from kFirstRule upward stand for the user's rules in list order, so kFirstRule itself
  // is index 0 and is shown as "Rule 1". at() throws when the index is past the list, so prefs
  // must be the ones the comparison was made with.
  const std::size_t k = criterion - kFirstRule;
  return fmt::format("Rule {}: {}", k + 1, rule_text(prefs.preservation_order.at(k), keeper, keeper_record, other));
}

// What is known of a candidate's file. Below a volume root that is not there
// at all no file can be, so such paths (a Mac's drives seen from another
// machine) need no look at each file. With `trust_gathering` the gathering's
// missing-file check stands: its look, or presence when it took none.
platform::FileLook file_look(DriveStates& drives, const records::FileRecord& r, bool trust_gathering) {
  if (trust_gathering) return r.file_look.value_or(platform::FileLook{});
  // The volume is asked about with the record's own path, while the look below uses disk_path,
  // which can differ from it.
  if (drives.absent(r.path)) return {platform::FileStatus::Missing, platform::UnreadableCause::None};
  return platform::look_at_file(records::disk_path(r));
}

}  // namespace

// Expects the comparison of the first record with the second, its closest rival. The null passed
// as the other record is fine because rule_text returns before using it when it writes the
// keeper's text.
std::optional<std::string> keeper_reason(const records::Preferences& prefs, const records::FileRecord& keeper,
                                         const KeepComparison& c) {
  if (!c.decided) return std::string(kFirstOfEquals);
  switch (c.criterion) {
    case kCriterionKeepFlag: return std::string(kNotFlagged);
    case kCriterionOriginalName: return std::string(kOriginalFilename);
    case kCriterionAudioSuite: return std::string(kNotAudioSuite);
    default: return numbered_rule(prefs, c.criterion, true, keeper, nullptr);
  }
}

// Returns nothing when the Keep flag decided, which leaves the record's `why` empty.
std::optional<std::string> other_reason(const records::Preferences& prefs, const records::FileRecord& keeper,
                                        const records::FileRecord& other, const KeepComparison& c) {
  if (!c.decided) return std::string(kTied);
  switch (c.criterion) {
    case kCriterionKeepFlag: return std::nullopt;
    // A render whose name holds an AudioSuite tag is told as such, even when
    // the file-name criterion (which comes first) was the one that decided.
    case kCriterionOriginalName:
      // A path without a usable stem is tested under the kInvalidFilestem text instead, so the tag
      // test has a name to work on in every case.
      return std::string(records::holds_audiosuite_tag(core::path_file_stem_view(other.path).value_or(core::kInvalidFilestem), prefs.tags)
                             ? kAudioSuiteCopy
                             : kRenamedCopy);
    case kCriterionAudioSuite: return std::string(kAudioSuiteCopy);
    default: return numbered_rule(prefs, c.criterion, false, keeper, &other);
  }
}

// Sorts a list of indices, moves records and ranks into that order, then compares the first record
// with each of the others to word the reasons. Index 0 is the keeper afterwards; equal records
// stay in the order they came in.
void assign_keep_reasons(const records::Preferences& prefs, std::vector<records::FileRecord>& records) {
  const std::size_t n = records.size();
  std::vector<BuiltinRank> ranks;
  // Every record's rule answers, worked out once before sorting.
  const std::size_t rule_count = prefs.preservation_order.size();
  // One flat table, record after record: with 3 rules, the answers of record 2 start at index 6.
  // The ranks hold pointers into it, so it gets its full size here and must not grow while they
  // are in use.
  std::vector<RuleKey> rule_keys(n >= 2 ? n * rule_count : 0);
  if (n >= 2) {
    ranks.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      ranks.push_back(builtin_rank(prefs, records[i]));
      // Without rules the table is empty and has no element whose address could be taken.
      if (rule_count) {
        fill_rule_keys(prefs, records[i], &rule_keys[i * rule_count]);
        ranks.back().rules = &rule_keys[i * rule_count];
      }
    }
    // order[p] names the record that belongs at place p. Sorting indices keeps records and ranks
    // paired by their old index while the comparison runs.
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return compare_ranked(prefs, records[a], ranks[a], records[b], ranks[b]).ordering < 0;
    });
    // Put the records in sorted order in place, one cycle of the permutation
    // at a time, so a large group is not copied into fresh memory.
    for (std::size_t start = 0; start < n; ++start) {
      if (order[start] == start) continue;
      std::size_t at = start;
      // The first record of a cycle is set aside, which frees its place. With order {2, 0, 1},
      // place 0 takes record 2, place 2 takes record 1, and place 1 gets the held record 0.
      records::FileRecord held = std::move(records[start]);
      const BuiltinRank held_rank = ranks[start];
      for (;;) {
        const std::size_t from = order[at];
        // Marks the place as done, so the outer loop does not walk the same cycle again from
        // another start.
        order[at] = at;
        if (from == start) {
          records[at] = std::move(held);
          ranks[at] = held_rank;
          break;
        }
        records[at] = std::move(records[from]);
        // Ranks move along with their records because the reasons below compare by the new index.
        // Their rule pointers stay right, since the table itself is not reordered.
        ranks[at] = ranks[from];
        at = from;
      }
    }
  }
  // Done before the early return, so a record left alone in its list does not carry a reason from
  // an earlier ranking.
  for (auto& r : records) r.why.reset();
  if (n < 2) return;
  const records::FileRecord& first = records.front();
  auto keeper_text = keeper_reason(prefs, first, compare_ranked(prefs, first, ranks[0], records[1], ranks[1]));
  for (std::size_t i = 1; i < n; ++i)
    records[i].why = other_reason(prefs, first, records[i], compare_ranked(prefs, first, ranks[0], records[i], ranks[i]));
  records.front().why = std::move(keeper_text);
}

// Expects the list sorted with the keeper first. The tests run from the most exact to the loosest:
// the group's name itself, then an AudioSuite tag, then a similar name. A record that matches no
// enabled search stays untagged and does not lose Keep here.
void tag_duplicate_kinds(std::vector<records::FileRecord>& records, const std::vector<std::string>& tags, bool filename,
                         bool audiosuite) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    records::FileRecord& r = records[i];
    bool tagged = false;
    if (filename || audiosuite) {
      // Views into the path: long names are compared, not copied.
      const std::string_view name = core::path_file_name_view(r.path).value_or(core::kInvalidFilename);
      const std::string_view stem = core::path_file_stem_view(r.path).value_or(core::kInvalidFilestem);
      if (r.name_key == trim_ws(name) || r.name_key == trim_ws(stem)) {
        r.algorithms.insert(records::Algorithm::Basic);
        tagged = true;
      } else if (records::holds_audiosuite_tag(stem, tags)) {
        // A tagged render is not passed on to the similar-filename case when the AudioSuite search
        // is off; it is left untagged even if `filename` is on.
        if (audiosuite) {
          r.algorithms.insert(records::Algorithm::Tags);
          tagged = true;
        }
      } else if (filename) {
        r.algorithms.insert(records::Algorithm::SimilarFilename);
        tagged = true;
      }
    } else {
      // With neither name search on, being in the group is enough to count as a plain duplicate.
      r.algorithms.insert(records::Algorithm::Basic);
      tagged = true;
    }
    if (tagged && i > 0) r.algorithms.remove(records::Algorithm::Keep);
  }
}

// Takes the group by value and moves its records into four lists by file status. If a copy is
// available, that list is ranked and tagged; otherwise the offline copies are, and the missing
// ones come last.
std::vector<records::FileRecord> process_duplicate_group(std::vector<records::FileRecord> group, const records::Preferences& prefs,
                                                          const DuplicateGroupOptions& options) {
  const bool filename = options.similar_filenames, audiosuite = options.audiosuite_tags;
  // Ranking comes before the file checks so that the loop below meets the best copies first. Looks
  // at the disk can then stop at the first copy found present.
  assign_keep_reasons(prefs, group);

  // A copy whose file status cannot be read (`unchecked`) is neither missing
  // nor known to be there: it is never the keeper while a copy on disk is,
  // and it is never marked as missing.
  std::vector<records::FileRecord> available, offline, missing, unchecked;
  available.reserve(group.size());
  // Copies of one sound mostly lie on one drive: its state is asked once.
  DriveStates drives;
  for (auto& r : group) {
    if (r.algorithms.contains(records::Algorithm::InvalidPath)) {
      missing.push_back(std::move(r));
    } else if (r.algorithms.contains(records::Algorithm::Offline)) {
      offline.push_back(std::move(r));
    } else if (available.empty()) {
      // Runs only until one copy is available. Later copies are sorted by drive state and by the
      // look they already carry.
      const platform::FileLook look = file_look(drives, r, options.skip_file_check);
      if (look.status == platform::FileStatus::Present) {
        available.push_back(std::move(r));
      } else if (drives.offline(r.path)) {
        offline.push_back(std::move(r));
      } else if (look.status == platform::FileStatus::Missing) {
        missing.push_back(std::move(r));
      } else {
        // Stored because the reason text for unchecked copies reads the cause from it.
        r.file_look = look;
        unchecked.push_back(std::move(r));
      }
    } else if (drives.offline(r.path)) {
      offline.push_back(std::move(r));
    } else if (r.file_look && r.file_look->status == platform::FileStatus::Unreadable) {
      unchecked.push_back(std::move(r));
    } else {
      available.push_back(std::move(r));
    }
  }
  // Unchecked copies stay as the gathering left them (no kind of duplicate,
  // Keep unless another check took it) and say why they were not checked.
  for (auto& r : unchecked)
    r.why = fmt::format("Couldn’t check the file: {}", platform::unreadable_cause_text(r.file_look->cause));

  if (!available.empty()) {
    // The first ranking may have explained these records against a copy that is not available, so
    // order and reasons are worked out again among the available ones.
    assign_keep_reasons(prefs, available);
    tag_duplicate_kinds(available, prefs.tags, filename, audiosuite);
    available.reserve(group.size());
    if (missing.empty() && offline.empty()) {
      const bool all_keep = std::all_of(available.begin(), available.end(), [](const records::FileRecord& r) {
        return r.algorithms.contains(records::Algorithm::Keep);
      });
      // If no record lost Keep, as with one available copy or with copies no enabled search
      // matched, there is no duplicate to show. The kind tags are wiped and only Keep stays.
      if (all_keep) {
        for (auto& r : available) {
          r.algorithms.clear();
          r.algorithms.insert(records::Algorithm::Keep);
        }
      }
      std::move(unchecked.begin(), unchecked.end(), std::back_inserter(available));
      return available;
    }
    if (available.size() == 1) available.front().why = std::string(kOnlyCopy);
    for (auto& r : missing) {
      r.algorithms.remove(records::Algorithm::Keep);
      r.algorithms.insert(records::Algorithm::InvalidPath);
      r.why.reset();
    }
    for (auto& r : offline) {
      // Earlier tags are dropped. Offline copies hold Keep beside the real keeper, and OfflineCopy
      // tells them apart from it.
      r.algorithms.clear();
      r.algorithms.insert(records::Algorithm::Keep);
      r.algorithms.insert(records::Algorithm::Offline);
      r.algorithms.insert(records::Algorithm::OfflineCopy);
      r.why.reset();
    }
    std::move(unchecked.begin(), unchecked.end(), std::back_inserter(available));
    std::move(missing.begin(), missing.end(), std::back_inserter(available));
    std::move(offline.begin(), offline.end(), std::back_inserter(available));
    return available;
  }

  // One offline copy alone has nothing to be ranked against and keeps the reason from the first
  // ranking.
  if (offline.size() >= 2) {
    assign_keep_reasons(prefs, offline);
    tag_duplicate_kinds(offline, prefs.tags, filename, audiosuite);
  }
  for (std::size_t i = 0; i < offline.size(); ++i) {
    records::FileRecord& r = offline[i];
    // Both flags are read before clear() wipes them; they decide which tags are put back.
    const bool had_keep = r.algorithms.contains(records::Algorithm::Keep);
    const bool had_offline_file = r.algorithms.contains(records::Algorithm::OfflineFile);
    r.algorithms.clear();
    r.algorithms.insert(records::Algorithm::Keep);
    r.algorithms.insert(records::Algorithm::Offline);
    if (had_keep) {
      if (had_offline_file) r.algorithms.insert(records::Algorithm::OfflineFile);
      // Only the first record's reason is extended, for example "Original filename · drive not
      // connected". Other records that held on to Keep get the plain request to connect the drive.
      if (i == 0 && r.why)
        r.why = fmt::format("{} · drive not connected", *r.why);
      else
        r.why = std::string(kDriveNotConnected);
    } else {
      r.algorithms.insert(records::Algorithm::OfflineCopy);
    }
  }
  // No copy was found to compare with, so a copy the gathering had not marked InvalidPath is shown
  // as a plain kept record.
  for (auto& r : missing) {
    if (!r.algorithms.contains(records::Algorithm::InvalidPath)) {
      r.algorithms.clear();
      r.algorithms.insert(records::Algorithm::Keep);
    }
  }
  // group still counts its moved-out records, so its size is room enough for the lists joined
  // here.
  offline.reserve(group.size());
  std::move(unchecked.begin(), unchecked.end(), std::back_inserter(offline));
  std::move(missing.begin(), missing.end(), std::back_inserter(offline));
  return offline;
}

std::vector<records::FileRecord> mark_similarity_group(std::vector<records::FileRecord> members, std::vector<records::FileRecord> clips,
                                              records::Algorithm group_tag, const records::Preferences& prefs) {
  assign_keep_reasons(prefs, members);
  // Ranked for their order only. The reasons compare clips with one another and not with the first
  // record of the joined list, so they are cleared below.
  assign_keep_reasons(prefs, clips);
  const bool has_clips = !clips.empty();
  for (auto& r : members) {
    // A single member with clips gets Subset but not the group tag, as there is no second member
    // for it to match.
    if (members.size() >= 2) r.algorithms.insert(group_tag);
    if (has_clips) r.algorithms.insert(records::Algorithm::Subset);
  }
  for (auto& r : clips) {
    r.algorithms.insert(records::Algorithm::Subset);
    r.why.reset();
  }
  members.reserve(members.size() + clips.size());
  std::move(clips.begin(), clips.end(), std::back_inserter(members));
  // Runs after the clips are appended so that they lose Keep too. With no members, the first clip
  // is the one that can hold it.
  for (std::size_t i = 1; i < members.size(); ++i) members[i].algorithms.remove(records::Algorithm::Keep);
  return members;
}

}  // namespace orvane::search
