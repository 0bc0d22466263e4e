/*
 * Converts the search settings between JSON and their structs. Each struct has a field table that
 * pairs a JSON key with a reader and, for optional keys, a default filler; `read_record` walks
 * that table for both the object and the array form. Enum values are read and written through name
 * arrays indexed by the enum's number. A mismatch throws, so a caller gets a whole struct or none.
 * The writers don't use the tables but list the keys by hand, so a new field needs an entry in
 * both places.
 */
#include "records/settings.h"

#include <fmt/format.h>

#include <array>
#include <functional>

#include "core/command_args.h"
#include "core/path_names.h"

namespace orvane::records {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The position of a name is the numeric value of its RuleOperator: "Is" stands at index 4 because
// RuleOperator::Is is 4. Reading casts the index to the enum and writing indexes with the enum, so
// reordering one side alone would silently swap operators.
constexpr std::array<std::string_view, 10> kOperatorNames = {
    "Largest", "Smallest", "Contains",  "DoesNotContain", "Is",
    "IsNot",   "IsEmpty",  "IsNotEmpty", "Interleaved",   "SplitMono"};
// Indexed by WaveformSearchType, under the same rule as the operator names.
constexpr std::array<std::string_view, 3> kWaveformTypeNames = {"Exact", "Similar", "Subset"};

// One field of a record type: its key, how its value is read, and how it is
// filled when the key is absent (no filler: the key is required).
template <class T>
struct Field {
  // Only a view, so the key's text must outlive the static tables below; string literals do.
  std::string_view key;
  std::function<void(T&, const json&)> read;
  std::function<void(T&)> fill_default;
};

// Reads a record from an object by key or from an array by position. In an object, keys that match
// no field are ignored, while surplus array elements are an error. Values are read before absent
// keys are looked for, so a bad value is reported ahead of a missing field.
template <class T>
T read_record(const json& v, std::string_view name, const std::vector<Field<T>>& fields) {
  T out{};
  std::vector<bool> seen(fields.size(), false);
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key == it.key()) {
          fields[i].read(out, it.value());
          // A key that is present with null counts as seen: the null goes to the field's reader
          // and the default isn't used.
          seen[i] = true;
          break;
        }
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (seen[i]) continue;
      if (!fields[i].fill_default)
        throw core::ArgTypeError(fmt::format("missing field `{}`", fields[i].key));
      fields[i].fill_default(out);
    }
    return out;
  }
  if (v.is_array()) {
    std::size_t i = 0;
    // Position in the table decides which element a field gets, so the table order is part of the
    // array format, and inserting a field in the middle shifts those after it. A short array is
    // accepted only if the fields it leaves out have fillers: a rule given as ["a", "Is"] fails,
    // because the third field, "variable", has none.
    for (; i < fields.size(); ++i) {
      if (i < v.size()) {
        fields[i].read(out, v[i]);
      } else if (fields[i].fill_default) {
        fields[i].fill_default(out);
      } else {
        throw core::ArgTypeError(fmt::format("invalid length {}, expected struct {} with {} elements",
                                       v.size(), name, fields.size()));
      }
    }
    if (v.size() > fields.size())
      throw core::ArgTypeError(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    return out;
  }
  throw core::ArgTypeError(core::invalid_type(v, fmt::format("struct {}", name)));
}

// Accepts a name as a string or as the single key of an object whose value is null, so "Is" and
// {"Is": null} both give RuleOperator::Is. Names are compared exactly, case included. `names` must
// list the enum's values in numeric order from 0, as the index found is cast straight to the enum.
template <class E, std::size_t N>
E read_unit_enum(const json& v, std::string_view enum_name, const std::array<std::string_view, N>& names) {
  auto by_name = [&](const std::string& s) -> E {
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == s) return static_cast<E>(i);
    std::string expected;
    for (std::size_t i = 0; i < N; ++i) {
      if (i) expected += ", ";
      expected += fmt::format("`{}`", names[i]);
    }
    throw core::ArgTypeError(fmt::format("unknown variant `{}`, expected one of {}", s, expected));
  };
  if (v.is_string()) return by_name(v.get<std::string>());
  if (v.is_object()) {
    if (v.size() != 1) throw core::ArgTypeError(core::invalid_value(v, "map with a single key"));
    auto it = v.begin();
    // The name is resolved before the value is looked at, so an unknown name is reported even if
    // its value is wrong too.
    E e = by_name(it.key());
    if (!it.value().is_null()) throw core::ArgTypeError(core::invalid_type(it.value(), "unit variant"));
    return e;
  }
  (void)enum_name;
  throw core::ArgTypeError(core::invalid_type(v, "string or map"));
}

// The helpers from here on build one table entry each from a key and a pointer to member. Those
// without a default pass a null filler, which makes `read_record` treat the key as required.
template <class T, class M>
Field<T> boolean(std::string_view key, M T::*m) {
  return {key, [m](T& t, const json& v) { t.*m = core::json_to_bool(v); }, nullptr};
}
template <class T, class M>
Field<T> boolean_or(std::string_view key, M T::*m, bool def) {
  return {key, [m](T& t, const json& v) { t.*m = core::json_to_bool(v); }, [m, def](T& t) { t.*m = def; }};
}
template <class T>
Field<T> number(std::string_view key, double T::*m) {
  return {key, [m](T& t, const json& v) { t.*m = core::json_to_number(v); }, nullptr};
}
template <class T>
Field<T> number_or(std::string_view key, double T::*m, double def) {
  return {key, [m](T& t, const json& v) { t.*m = core::json_to_number(v); }, [m, def](T& t) { t.*m = def; }};
}
template <class T>
Field<T> text(std::string_view key, std::string T::*m) {
  return {key, [m](T& t, const json& v) { t.*m = core::json_to_text(v); }, nullptr};
}
template <class T>
Field<T> text_list(std::string_view key, std::vector<std::string> T::*m) {
  return {key, [m](T& t, const json& v) { t.*m = core::json_to_text_list(v); }, nullptr};
}
template <class T>
Field<T> text_list_or_empty(std::string_view key, std::vector<std::string> T::*m) {
  return {key, [m](T& t, const json& v) { t.*m = core::json_to_text_list(v); },
          [m](T& t) { (t.*m).clear(); }};
}
// Drops blank texts after reading, so a list of nothing but blanks is accepted and becomes empty.
template <class T>
Field<T> text_list_said(std::string_view key, std::vector<std::string> T::*m) {
  return {key, [m](T& t, const json& v) { t.*m = without_blank_texts(core::json_to_text_list(v)); }, nullptr};
}
template <class T>
Field<T> unsigned_int(std::string_view key, std::uint64_t T::*m) {
  return {key, [m](T& t, const json& v) { t.*m = core::json_to_u64(v); }, nullptr};
}
template <class T>
Field<T> unsigned_int_or(std::string_view key, std::uint64_t T::*m, std::uint64_t def) {
  return {key, [m](T& t, const json& v) { t.*m = core::json_to_u64(v); }, [m, def](T& t) { t.*m = def; }};
}

// The table is built once, on the first call, and shared by later ones. Its defaults repeat the
// member initialisers of Enabled; when JSON is read the values here win, because the filler
// overwrites the member, so change both together. The last required field is "dual_mono", the 14th
// of 22, so the array form needs at least 14 elements.
const std::vector<Field<Enabled>>& enabled_fields() {
  using E = Enabled;
  static const std::vector<Field<E>> fields = {
      boolean("basic", &E::basic),
      boolean("invalidpath", &E::invalidpath),
      boolean("filename", &E::filename),
      boolean("filetags", &E::filetags),
      boolean("audiosuite", &E::audiosuite),
      boolean("waveform", &E::waveform),
      boolean("duration", &E::duration),
      number("min_dur", &E::min_dur),
      boolean_or("longduration", &E::longduration, false),
      number_or("max_dur", &E::max_dur, 0.0),
      boolean("dbcompare", &E::dbcompare),
      text("compare_db", &E::compare_db),
      text_list_or_empty("compare_folders", &E::compare_folders),
      boolean("dual_mono", &E::dual_mono),
      boolean_or("silent", &E::silent, false),
      number_or("silent_db", &E::silent_db, -60.0),
      boolean_or("trim", &E::trim, false),
      number_or("trim_pad", &E::trim_pad, 0.5),
      boolean_or("trim_gaps", &E::trim_gaps, false),
      boolean_or("compare_missing", &E::compare_missing, false),
      boolean_or("downsample", &E::downsample, false),
      number_or("downsample_level", &E::downsample_level, -80.0),
  };
  return fields;
}

const std::vector<Field<PreservationLogic>>& rule_fields() {
  using P = PreservationLogic;
  static const std::vector<Field<P>> fields = {
      text("column", &P::column),
      {"operator", [](P& p, const json& v) { p.op = parse_rule_operator(v); }, nullptr},
      text("variable", &P::variable),
  };
  return fields;
}

// Nested values go through their own parsers, so an error in one rule fails the whole Preferences.
// The last field is required, which means the array form must hold all 15 elements, including
// those that have a default in the object form.
const std::vector<Field<Preferences>>& preference_fields() {
  using P = Preferences;
  static const std::vector<Field<P>> fields = {
      text_list("columns", &P::columns),
      text_list("match_criteria", &P::match_criteria),
      boolean("ignore_filetype", &P::ignore_filetype),
      text_list_said("tags", &P::tags),
      text_list_said("autoselects", &P::autoselects),
      {"preservation_order",
       [](P& p, const json& v) { p.preservation_order = parse_preservation_list(v); }, nullptr},
      {"waveform_search_type",
       [](P& p, const json& v) { p.waveform_search_type = parse_waveform_search_type(v); }, nullptr},
      boolean("fetch_waveforms", &P::fetch_waveforms),
      number("similarity_threshold", &P::similarity_threshold),
      boolean_or("subset_search", &P::subset_search, false),
      boolean_or("similar_careful", &P::similar_careful, false),
      unsigned_int("batch_size", &P::batch_size),
      unsigned_int_or("save_seconds", &P::save_seconds, 30),
      text_list("safe_folders", &P::safe_folders),
      boolean("safe_playlists", &P::safe_playlists),
  };
  return fields;
}

}  // namespace

// Trimming serves only the test: a text that stays keeps its own surrounding blanks, and the order
// is unchanged. For example, {"", "  ", " x"} becomes {" x"}.
std::vector<std::string> without_blank_texts(std::vector<std::string> texts) {
  std::erase_if(texts, [](const std::string& t) { return core::trim_unicode(t).empty(); });
  return texts;
}

// A number outside the enum gives an empty view instead of reading past the array.
std::string_view rule_operator_name(RuleOperator op) {
  auto i = static_cast<std::size_t>(op);
  return i < kOperatorNames.size() ? kOperatorNames[i] : std::string_view{};
}

std::string_view waveform_search_type_name(WaveformSearchType t) {
  auto i = static_cast<std::size_t>(t);
  return i < kWaveformTypeNames.size() ? kWaveformTypeNames[i] : std::string_view{};
}

RuleOperator parse_rule_operator(const json& v) {
  return read_unit_enum<RuleOperator>(v, "RuleOperator", kOperatorNames);
}

WaveformSearchType parse_waveform_search_type(const json& v) {
  return read_unit_enum<WaveformSearchType>(v, "WaveformSearchType", kWaveformTypeNames);
}

Enabled parse_enabled(const json& v) { return read_record(v, "Enabled", enabled_fields()); }

Preferences parse_preferences(const json& v) {
  return read_record(v, "Preferences", preference_fields());
}

PreservationLogic parse_preservation_logic(const json& v) {
  return read_record(v, "PreservationLogic", rule_fields());
}

// Null is refused here, unlike in `parse_folders`, and the first bad rule throws, so no partial
// list is returned. An empty array gives no rules.
std::vector<PreservationLogic> parse_preservation_list(const json& v) {
  if (!v.is_array()) throw core::ArgTypeError(core::invalid_type(v, "a sequence"));
  std::vector<PreservationLogic> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(parse_preservation_logic(item));
  return out;
}

std::optional<std::vector<std::string>> parse_folders(const json& v) {
  // Only null maps to nullopt; other values go to the list reader, whose errors pass through to
  // the caller.
  if (v.is_null()) return std::nullopt;
  return core::json_to_text_list(v);
}

// Uses the same keys as `rule_fields`, so the result has the shape that
// `preservation_order_from_value` reads. An ordered_json keeps keys in the order they are
// inserted, where plain json would sort them.
ordered_json preservation_logic_to_value(const std::vector<PreservationLogic>& rules) {
  ordered_json out = ordered_json::array();
  for (const auto& r : rules) {
    ordered_json o;
    o["column"] = r.column;
    o["operator"] = std::string(rule_operator_name(r.op));
    o["variable"] = r.variable;
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<PreservationLogic> preservation_order_from_value(const json& v) {
  return parse_preservation_list(v);
}

// Keys are inserted in the order of `enabled_fields`. Keep the spelling identical in both: a
// misspelt optional key would be ignored on reading and its default used instead, with no error.
ordered_json enabled_to_json(const Enabled& e) {
  ordered_json o;
  o["basic"] = e.basic;
  o["invalidpath"] = e.invalidpath;
  o["filename"] = e.filename;
  o["filetags"] = e.filetags;
  o["audiosuite"] = e.audiosuite;
  o["waveform"] = e.waveform;
  o["duration"] = e.duration;
  o["min_dur"] = e.min_dur;
  o["longduration"] = e.longduration;
  o["max_dur"] = e.max_dur;
  o["dbcompare"] = e.dbcompare;
  o["compare_db"] = e.compare_db;
  o["compare_folders"] = e.compare_folders;
  o["dual_mono"] = e.dual_mono;
  o["silent"] = e.silent;
  o["silent_db"] = e.silent_db;
  o["trim"] = e.trim;
  o["trim_pad"] = e.trim_pad;
  o["trim_gaps"] = e.trim_gaps;
  o["compare_missing"] = e.compare_missing;
  o["downsample"] = e.downsample;
  o["downsample_level"] = e.downsample_level;
  return o;
}

ordered_json preferences_to_json(const Preferences& p) {
  ordered_json o;
  o["columns"] = p.columns;
  o["match_criteria"] = p.match_criteria;
  o["ignore_filetype"] = p.ignore_filetype;
  o["tags"] = p.tags;
  o["autoselects"] = p.autoselects;
  // The rules and the search type are written by name through the same arrays their parsers use,
  // not as enum numbers, which `read_unit_enum` would refuse.
  o["preservation_order"] = preservation_logic_to_value(p.preservation_order);
  o["waveform_search_type"] = std::string(waveform_search_type_name(p.waveform_search_type));
  o["fetch_waveforms"] = p.fetch_waveforms;
  o["similarity_threshold"] = p.similarity_threshold;
  o["subset_search"] = p.subset_search;
  o["similar_careful"] = p.similar_careful;
  o["batch_size"] = p.batch_size;
  o["save_seconds"] = p.save_seconds;
  o["safe_folders"] = p.safe_folders;
  o["safe_playlists"] = p.safe_playlists;
  return o;
}

}  // namespace orvane::records
