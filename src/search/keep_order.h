// The Keep Order: the ranking of the copies in a group. Three built-in
// criteria (the keep flag, the original file name, not an AudioSuite copy)
// come first, then the user's rules in list order. The comparison reports the
// criterion that told two records apart so the reason texts can name it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/file_record.h"
#include "search/keep_order_values.h"
#include "records/settings.h"

namespace orvane::search {

// Criterion numbers of a comparison; a user rule at position k is kFirstRule + k.
inline constexpr std::uint32_t kCriterionKeepFlag = 0;
inline constexpr std::uint32_t kCriterionOriginalName = 1;
inline constexpr std::uint32_t kCriterionAudioSuite = 2;
inline constexpr std::uint32_t kFirstRule = 3;

struct KeepComparison {
  int ordering = 0;  // < 0: the first record ranks first; > 0: the second does
  bool decided = false;
  std::uint32_t criterion = 0;  // meaningful only when decided
};

KeepComparison compare_by_keep_order(const records::Preferences& prefs, const records::FileRecord& a,
                                     const records::FileRecord& b);

// One rule's answer for one record: the yes-or-no test of the rule's
// operator, or for Largest and Smallest the column value read for sizing.
struct RuleKey {
  bool flag = false;
  SortValue size;
};
// The rules' answers for one record, one per rule in list order.
void fill_rule_keys(const records::Preferences& prefs, const records::FileRecord& r, RuleKey* out);

// The three built-in criteria of one record, worked out once so that sorting
// a group does not read the path and the split-set registry on every
// comparison; `rules`, when set, holds the record's rule answers likewise
// (else each comparison reads the columns again).
struct BuiltinRank {
  bool keep = false;
  bool original = false;
  bool no_audiosuite_tag = false;
  const RuleKey* rules = nullptr;
};
BuiltinRank builtin_rank(const records::Preferences& prefs, const records::FileRecord& r);
KeepComparison compare_ranked(const records::Preferences& prefs, const records::FileRecord& a, const BuiltinRank& ra,
                              const records::FileRecord& b, const BuiltinRank& rb);

// The stored text of the named extra column (exact name), or nullptr.
std::optional<std::string_view> column_value(std::string_view column, const records::FileRecord& r);

bool is_original_filename(bool ignore_filetype, const records::FileRecord& r);
bool rule_contains(const records::PreservationLogic& rule, const records::FileRecord& r);
bool rule_is(const records::PreservationLogic& rule, const records::FileRecord& r);

// Full Unicode lower-casing of UTF-8 text (bytes that are not UTF-8 are kept).
std::string lower_text(std::string_view s);

}  // namespace orvane::search
