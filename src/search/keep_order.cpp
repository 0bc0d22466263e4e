/*
 * Two records are ranked by a fixed series of tests, and the first test that tells them apart
 * decides. Each test gives an answer per record, so builtin_rank and fill_rule_keys can work the
 * answers out once and compare_ranked can reuse them for many pairs. Text rules compare
 * lower-cased copies held in per-thread buffers. Records that tie in every test come back
 * undecided, with ordering 0.
 */
#include "search/keep_order.h"

#include <utf8proc.h>

#include "records/filename_keys.h"
#include "core/path_names.h"

namespace orvane::search {

namespace {

using records::FileRecord;

// Which of two yes-or-no answers ranks first: the record where `want` holds.
int prefer(bool a, bool b, bool want) {
  if (a == b) return 0;
  // With `want` false, answers false and true give -1: the first record has the wanted answer and
  // ranks first.
  return (a == want) ? -1 : 1;
}

bool stem_has_tag(const records::FileRecord& r, const records::Preferences& prefs) {
  if (prefs.tags.empty()) return false;
  return records::holds_audiosuite_tag(core::path_file_stem_view(r.path).value_or(core::kInvalidFilestem), prefs.tags);
}

bool rule_is_empty(const records::PreservationLogic& rule, const records::FileRecord& r) {
  const auto v = column_value(rule.column, r);
  // Only a stored empty text counts as empty. A record without the column answers false, as one
  // with text does.
  return v && v->empty();
}

RuleKey rule_key(const records::PreservationLogic& rule, const records::FileRecord& r) {
  // Only the member that the operator uses is filled. Opposite operators share one test, and
  // wanted_flag later turns the ranking round.
  RuleKey k;
  switch (rule.op) {
    case records::RuleOperator::Largest:
    case records::RuleOperator::Smallest:
      // Without the column, `size` keeps its default, the same value parse_sort_value returns for
      // text it cannot read.
      if (const auto v = column_value(rule.column, r)) k.size = parse_sort_value(*v);
      break;
    case records::RuleOperator::Contains:
    case records::RuleOperator::DoesNotContain:
      k.flag = rule_contains(rule, r);
      break;
    case records::RuleOperator::Is:
    case records::RuleOperator::IsNot:
      k.flag = rule_is(rule, r);
      break;
    case records::RuleOperator::IsEmpty:
    case records::RuleOperator::IsNotEmpty:
      k.flag = rule_is_empty(rule, r);
      break;
    case records::RuleOperator::Interleaved:
    case records::RuleOperator::SplitMono:
      k.flag = records::is_split_set_member(records::disk_path(r));
      break;
  }
  return k;
}

// Which answer of a rule's test ranks first; Largest and Smallest compare sizes.
bool wanted_flag(records::RuleOperator op) {
  switch (op) {
    case records::RuleOperator::Contains:
    case records::RuleOperator::Is:
    case records::RuleOperator::IsEmpty:
    case records::RuleOperator::SplitMono:
      return true;
    // Covers the negated operators and Interleaved. Largest and Smallest do not get here, since
    // compare_rule_keys sends them to the size comparison.
    default:
      return false;
  }
}

int compare_sort_keys(const records::PreservationLogic& rule, const SortValue& sa, const SortValue& sb) {
  // A readable value ranks ahead of an unreadable one under Largest and Smallest alike. Two
  // unreadable values tie, which leaves the decision to the next rule.
  if (sa.readable() != sb.readable()) return sa.readable() ? -1 : 1;
  if (!sa.readable()) return 0;
  auto c = compare_sort_values(sa, sb);
  if (c == 0) return 0;
  const bool a_larger = c > 0;
  // For 96 against 48, Largest gives -1 and Smallest gives 1.
  if (rule.op == records::RuleOperator::Largest) return a_larger ? -1 : 1;
  return a_larger ? 1 : -1;
}

int compare_rule_keys(const records::PreservationLogic& rule, const RuleKey& a, const RuleKey& b) {
  if (rule.op == records::RuleOperator::Largest || rule.op == records::RuleOperator::Smallest)
    return compare_sort_keys(rule, a.size, b.size);
  return prefer(a.flag, b.flag, wanted_flag(rule.op));
}

}  // namespace

namespace {
void lower_text_into(std::string& out, std::string_view s) {
  out.clear();
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t i = 0;
  const auto n = static_cast<utf8proc_ssize_t>(s.size());
  while (i < n) {
    // ASCII is lowered in place without a library call, as it needs no decoding.
    if (p[i] < 0x80) {
      char c = static_cast<char>(p[i]);
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = utf8proc_iterate(p + i, n - i, &cp);
    // A byte that does not decode is copied as it is and reading resumes at the next one, so
    // broken text cannot stall the loop.
    if (len <= 0) {
      out.push_back(static_cast<char>(p[i]));
      ++i;
      continue;
    }
    utf8proc_uint8_t buf[4];
    // The lowered character may be shorter or longer than its source, so `w` and `len` are kept
    // apart: the Kelvin sign takes three bytes and its lower case `k` one. Four bytes hold any
    // code point.
    utf8proc_ssize_t w = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(w));
    i += len;
  }
}

// Lower-cased value and variable of a rule test, in buffers each worker reuses.
struct LoweredPair {
  std::string value, variable;
};
LoweredPair& lowered(std::string_view value, std::string_view variable) {
  // The returned texts last only until the next call on the same thread, so a caller must finish
  // with one pair before asking for another.
  thread_local LoweredPair pair;
  lower_text_into(pair.value, value);
  lower_text_into(pair.variable, variable);
  return pair;
}
}  // namespace

std::string lower_text(std::string_view s) {
  std::string out;
  lower_text_into(out, s);
  return out;
}

std::optional<std::string_view> column_value(std::string_view column, const records::FileRecord& r) {
  return r.column_values.find(column);
}

bool is_original_filename(bool ignore_filetype, const records::FileRecord& r) {
  if (auto base = records::split_set_base(r.path)) {
    if (ignore_filetype) return r.name_key == *base;
    const std::string_view ext = core::path_extension_view(r.path).value_or(core::kInvalidExtension);
    const std::string& key = r.name_key;
    // The parts are checked in place instead of joining them into a new string. Base `Kick` with
    // extension `wav` needs a key of 4 + 3 + 1 = 8 characters, such as `Kick.wav`; the length
    // check also stops base and extension from overlapping.
    return key.size() == base->size() + ext.size() + 1 && key.starts_with(*base) && key.ends_with(ext);
  }
  // Views into the path: a long name is compared, not copied.
  return ignore_filetype ? r.name_key == core::path_file_stem_view(r.path).value_or(core::kInvalidFilestem)
                         : r.name_key == core::path_file_name_view(r.path).value_or(core::kInvalidFilename);
}

bool rule_contains(const records::PreservationLogic& rule, const records::FileRecord& r) {
  const auto v = column_value(rule.column, r);
  // A record without the column fails the test, so DoesNotContain ranks it with those whose text
  // lacks the variable.
  if (!v) return false;
  const auto& p = lowered(*v, rule.variable);
  return p.value.find(p.variable) != std::string::npos;
}

bool rule_is(const records::PreservationLogic& rule, const records::FileRecord& r) {
  const auto v = column_value(rule.column, r);
  if (!v) return false;
  const auto& p = lowered(*v, rule.variable);
  return p.value == p.variable;
}

void fill_rule_keys(const records::Preferences& prefs, const records::FileRecord& r, RuleKey* out) {
  // `out` must have room for one key per rule in the preservation order.
  for (std::size_t k = 0; k < prefs.preservation_order.size(); ++k) out[k] = rule_key(prefs.preservation_order[k], r);
}

BuiltinRank builtin_rank(const records::Preferences& prefs, const records::FileRecord& r) {
  // `rules` stays null here. A caller that wants stored rule answers sets it and keeps the array
  // alive while comparing.
  return {r.algorithms.contains(records::Algorithm::Keep), is_original_filename(prefs.ignore_filetype, r),
          !stem_has_tag(r, prefs)};
}

KeepComparison compare_ranked(const records::Preferences& prefs, const records::FileRecord& a, const BuiltinRank& ra, const records::FileRecord& b,
                              const BuiltinRank& rb) {
  const int builtins[3] = {
      prefer(ra.keep, rb.keep, true),
      prefer(ra.original, rb.original, true),
      prefer(ra.no_audiosuite_tag, rb.no_audiosuite_tag, true),
  };
  // The index doubles as the criterion number, so the array order must match kCriterionKeepFlag,
  // kCriterionOriginalName and kCriterionAudioSuite.
  for (std::uint32_t i = 0; i < 3; ++i)
    if (builtins[i] != 0) return {builtins[i], true, i};
  for (std::size_t k = 0; k < prefs.preservation_order.size(); ++k) {
    const auto& rule = prefs.preservation_order[k];
    // Stored answers are used only when both records have them; otherwise both are worked out
    // afresh for this rule.
    const int c = ra.rules && rb.rules ? compare_rule_keys(rule, ra.rules[k], rb.rules[k])
                                       : compare_rule_keys(rule, rule_key(rule, a), rule_key(rule, b));
    // A difference at the second rule, k = 1, is reported as criterion 4.
    if (c != 0) return {c, true, kFirstRule + static_cast<std::uint32_t>(k)};
  }
  return {};
}

KeepComparison compare_by_keep_order(const records::Preferences& prefs, const records::FileRecord& a, const records::FileRecord& b) {
  return compare_ranked(prefs, a, builtin_rank(prefs, a), b, builtin_rank(prefs, b));
}

}  // namespace orvane::search
