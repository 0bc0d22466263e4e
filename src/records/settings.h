// The settings every search is driven by, as the front end sends them:
// `Enabled` (the checks of one search with their thresholds), `Preferences`
// (the user's standing search settings) and the Keep Order rule
// `PreservationLogic`. Readers take the JSON object or array form, fill the
// defaults of absent keys and throw ArgTypeError with the JSON reader's
// description of a mismatch, so they plug into CommandArgs::typed.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::records {

enum class RuleOperator : std::uint8_t {
  Largest = 0,
  Smallest = 1,
  Contains = 2,
  DoesNotContain = 3,
  Is = 4,
  IsNot = 5,
  IsEmpty = 6,
  IsNotEmpty = 7,
  Interleaved = 8,
  SplitMono = 9,
};

enum class WaveformSearchType : std::uint8_t { Exact = 0, Similar = 1, Subset = 2 };

std::string_view rule_operator_name(RuleOperator op);
std::string_view waveform_search_type_name(WaveformSearchType t);

struct PreservationLogic {
  std::string column;
  RuleOperator op = RuleOperator::Largest;  // JSON key "operator"
  std::string variable;

  friend bool operator==(const PreservationLogic&, const PreservationLogic&) = default;
};

struct Enabled {
  bool basic = false;
  bool invalidpath = false;
  bool filename = false;
  bool filetags = false;
  bool audiosuite = false;
  bool waveform = false;
  bool duration = false;
  double min_dur = 0.0;
  bool longduration = false;
  double max_dur = 0.0;
  bool dbcompare = false;
  std::string compare_db;
  std::vector<std::string> compare_folders;
  bool dual_mono = false;
  bool silent = false;
  double silent_db = -60.0;
  bool trim = false;
  double trim_pad = 0.5;
  bool trim_gaps = false;
  bool compare_missing = false;
  bool downsample = false;
  double downsample_level = -80.0;

  friend bool operator==(const Enabled&, const Enabled&) = default;
};

struct Preferences {
  std::vector<std::string> columns;
  std::vector<std::string> match_criteria;
  bool ignore_filetype = false;
  std::vector<std::string> tags;
  std::vector<std::string> autoselects;
  std::vector<PreservationLogic> preservation_order;
  WaveformSearchType waveform_search_type = WaveformSearchType::Exact;
  bool fetch_waveforms = false;
  double similarity_threshold = 0.0;
  bool subset_search = false;
  bool similar_careful = false;
  std::uint64_t batch_size = 0;
  std::uint64_t save_seconds = 30;
  std::vector<std::string> safe_folders;
  bool safe_playlists = false;

  friend bool operator==(const Preferences&, const Preferences&) = default;
};

// The texts of a list that say something: empty texts and texts of white
// space alone go. An empty AudioSuite tag or autoselect text would occur in
// every name and mark every record, so `parse_preferences` drops them from
// `tags` and `autoselects` whatever sent them.
std::vector<std::string> without_blank_texts(std::vector<std::string> texts);

// Readers of the JSON forms; they throw ArgTypeError.
Enabled parse_enabled(const nlohmann::json& v);
Preferences parse_preferences(const nlohmann::json& v);
PreservationLogic parse_preservation_logic(const nlohmann::json& v);
RuleOperator parse_rule_operator(const nlohmann::json& v);
WaveformSearchType parse_waveform_search_type(const nlohmann::json& v);
// A JSON array of rules (the `preservationOrder` argument).
std::vector<PreservationLogic> parse_preservation_list(const nlohmann::json& v);
// The optional `folders` argument: absent or null gives none.
std::optional<std::vector<std::string>> parse_folders(const nlohmann::json& v);

// The rules as the assistant's tools exchange them: an array of objects with
// "column", "operator" (the operator's name) and "variable".
nlohmann::ordered_json preservation_logic_to_value(const std::vector<PreservationLogic>& rules);
std::vector<PreservationLogic> preservation_order_from_value(const nlohmann::json& v);

// The object forms, every field present, keys in declaration order.
nlohmann::ordered_json enabled_to_json(const Enabled& e);
nlohmann::ordered_json preferences_to_json(const Preferences& p);

}  // namespace orvane::records
