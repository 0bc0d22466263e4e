/*
 * Compares the records of a search with those of a second source and tags the matching ones, or
 * with compare_missing the unmatched ones. run_compare gathers the second source into a database
 * of its own, flattens both sides to one group each, lets mark_compared_records do the tagging and
 * then splits the result into single-record groups. The matching is a hash join: the other records
 * go into an index by match key, and the search's own records then look themselves up in parallel.
 * Folders that can't be read, or a database that can't be opened, end the step with a
 * SearchFailure. A cancel or an empty second source returns with the search's records unmarked.
 */
#include "search/compare.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <unordered_map>
#include <variant>

#include "core/log.h"
#include "core/path_form.h"
#include "core/progress.h"
#include "search/folder_records.h"
#include "database/gather.h"
#include "records/durations.h"
#include "search/grouping.h"
#include "search/match_key.h"
#include "search/pipeline.h"

namespace orvane::search {

namespace {
constexpr const char* kTarget = "orvan_lib::search";
constexpr std::size_t kProgressEvery = 1231;
using records::FileRecord;

// A duration in whole milliseconds, or the text when it does not read as one.
using DurationValue = std::variant<std::uint64_t, std::string>;

// Text that does not parse as a duration is kept as it is, so two records with the same unreadable
// duration can still match each other.
DurationValue duration_value(const records::FileRecord& r) {
  if (auto ms = records::parse_duration_ms(r.duration)) return *ms;
  return r.duration;
}

// A number and a text do not match, because the variant index differs. Two numbers may be 1 ms
// apart: 1000 matches 1001 but not 1002. Two texts must be identical.
bool durations_match(const DurationValue& a, const DurationValue& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<std::uint64_t>(&a)) {
    const std::uint64_t y = std::get<std::uint64_t>(b);
    // The smaller value is taken from the larger because the type is unsigned: 1000 - 1001 would
    // wrap to a huge number and fail the test.
    return (*x > y ? *x - y : y - *x) <= 1;
  }
  return std::get<std::string>(a) == std::get<std::string>(b);
}

// Quotes and backslashes inside a name get a backslash, so the names Filename and a"b give
// ["Filename", "a\"b"]. An empty list gives [].
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char c : names[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

// Trailing slashes go first, so "/a/SFX/" gives "SFX" and not an empty name. A path of slashes
// alone gives an empty string, which callers must expect.
std::string last_named_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}
}  // namespace

std::string compare_label(const records::Enabled& enabled) {
  std::vector<std::string> folders;
  for (const auto& f : enabled.compare_folders) folders.emplace_back(core::path_form::readable(f));
  if (folders.empty()) {
    std::string name = last_named_component(core::path_form::readable(enabled.compare_db));
    // The suffix is seven characters long, so "/x/Main.sqlite" ends up as "Main".
    if (name.ends_with(".sqlite")) name.resize(name.size() - 7);
    return name;
  }
  if (folders.size() == 1) {
    std::string name = last_named_component(folders.front());
    // The root folder "/" has no last component, so its full text is shown instead of an empty
    // label.
    return name.empty() ? folders.front() : name;
  }
  return fmt::format("{} folders", folders.size());
}

void mark_compared_records(const core::AppHandle& app, std::vector<records::FileRecord>& records,
                           const std::vector<records::FileRecord>& others, const records::Enabled& enabled, const records::Preferences& prefs) {
  // Durations are compared apart from the key, because a tolerance can't be hashed: values 1 ms
  // apart count as equal but would give different hashes.
  const bool has_duration =
      std::find(prefs.match_criteria.begin(), prefs.match_criteria.end(), "Duration") != prefs.match_criteria.end();
  core::report_status(app, "Compare", 0, fmt::format("Indexing {} records", others.size()));
  const MatchKey key(prefs.match_criteria, true);
  // Maps a key hash to positions in others. It is a multimap because several records may share a
  // key and differ in duration, and each of them must stay a candidate. The positions hold only as
  // long as others is not changed.
  std::unordered_multimap<std::uint64_t, std::uint32_t> index;
  index.reserve(others.size());
  std::vector<DurationValue> other_durations;
  if (has_duration) other_durations.reserve(others.size());
  for (std::size_t i = 0; i < others.size(); ++i) {
    index.emplace(key.hash(others[i]), static_cast<std::uint32_t>(i));
    // Parsed once here, at the same position as the record in others, so that the lookups below
    // don't parse a candidate's duration again.
    if (has_duration) other_durations.push_back(duration_value(others[i]));
  }

  const std::size_t total = std::max<std::size_t>(records.size(), 1);
  const bool missing = enabled.compare_missing;
  if (!records.empty()) {
    // The workers share the index, others and other_durations for reading and write only to their
    // own records[i], so no lock is needed. A change that makes an iteration touch another record
    // would break this.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, records.size(), 1024),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i) {
                          // Reports at records 0, 1231, 2462 and so on. They come from several
                          // workers, so the counts can arrive out of order.
                          if (i % kProgressEvery == 0)
                            core::report_status(app, "Compare", i * 100 / total,
                                               fmt::format("Comparing: {}/{}", i, total));
                          records::FileRecord& r = records[i];
                          const auto mine = has_duration ? duration_value(r) : DurationValue{};
                          bool found = false;
                          auto [lo, hi] = index.equal_range(key.hash(r));
                          for (auto it = lo; it != hi && !found; ++it) {
                            const records::FileRecord& other = others[it->second];
                            // Equal hashes don't prove equal keys, so each candidate is compared
                            // in full before its duration counts.
                            if (!key.equal(other, r)) continue;
                            // A key match with the wrong duration leaves found false and the loop
                            // goes on, as a later candidate with the same key may have the right
                            // one.
                            found = !has_duration || durations_match(other_durations[it->second], mine);
                          }
                          // Without compare_missing this holds for records that were found, with
                          // it for records that were not: (found, missing) of (true, false) and
                          // (false, true) are marked.
                          if (found != missing) {
                            r.algorithms.insert(records::Algorithm::Compare);
                            r.algorithms.remove(records::Algorithm::Keep);
                          }
                        }
                      });
  }
  core::report_status(app, "Compare", 100, fmt::format("Comparing: {}/{}", total, total));
}

void run_compare(const core::AppHandle& app, database::Database& db, const records::Enabled& enabled, const records::Preferences& prefs) {
  core::begin_stage(app, "Comparing");
  core::emit_search_status(app, "Compare", 0, fmt::format("Comparing records against {}", compare_label(enabled)));
  const bool folders = !enabled.compare_folders.empty();
  const std::string source_text = folders ? fmt::format("{} folders", enabled.compare_folders.size())
                                          : std::string(core::path_form::readable(enabled.compare_db));

  database::Database other;
  // Must be set before gathering: gather_folder_records dereferences the flag, and sharing it lets
  // a cancel of the search stop this loading too.
  other.cancel = db.cancel;
  if (folders) {
    try {
      // Folders that are not UTF-8 come in their text form.
      std::vector<std::string> paths;
      for (const auto& f : enabled.compare_folders) paths.push_back(core::path_form::to_path(f));
      search::gather_folder_records(other, paths, enabled, prefs, app);
    } catch (const std::exception& e) {
      core::log::error(kTarget, "Could not read the compare folders: {}", e.what());
      core::report_status(app, "Compare", 100, "Could not read the other folders");
      // Nothing compared is not "nothing found": the search fails and says why.
      throw SearchFailure(fmt::format(
          "The folders to compare against ({}) couldn't be read: {}. Choose them again in the Search window, then "
          "search again.",
          compare_label(enabled), e.what()));
    }
  } else {
    try {
      other.open(enabled.compare_db, true);
    } catch (const std::exception& e) {
      core::log::error(kTarget, "Could not open compare database '{}': {}", core::path_form::readable(enabled.compare_db),
                 e.what());
      core::report_status(app, "Compare", 100, "Could not open the other database");
      throw SearchFailure(fmt::format(
          "The catalogue to compare against ({}) couldn't be opened: {}. Choose it again in the Search window, then "
          "search again.",
          compare_label(enabled), e.what()));
    }
    core::report_status(app, "Compare", 0, "Loading the other database");
    try {
      database::gather_database_records(other, enabled, prefs, app);
    } catch (const std::exception& e) {
      core::log::debug(kTarget, "Compare: gathering the other database failed: {}", e.what());
    }
  }
  // Tested before the empty check, because a cancelled folder gathering leaves other.records
  // unfilled and would otherwise be logged as a source without records.
  if (db.cancel->load()) return;

  flatten_groups(other.records);
  // An empty source ends the step for both modes. With compare_missing this keeps every record of
  // the search from being marked as missing.
  if (other.records.empty() || other.records.front().empty()) {
    core::log::warn(kTarget, "Compare: {} has no records", source_text);
    return;
  }
  const auto& others = other.records.front();
  core::log::info(kTarget, "Compare on {}: {} records in {}; marking records {} it", quoted_list(prefs.match_criteria),
            others.size(), source_text, enabled.compare_missing ? "NOT in" : "also in");

  flatten_groups(db.records);
  // Gives the reference below something to bind to when the search has no group at all; marking an
  // empty list then does nothing but report progress.
  std::vector<records::FileRecord> none;
  auto& mine = db.records.empty() ? none : db.records.front();
  mark_compared_records(app, mine, others, enabled, prefs);
  split_into_single_groups(db.records);
}

}  // namespace orvane::search
