/*
 * Turns the trim settings of a call into a TrimRequest and a Waveform into JSON text. Reading
 * first locates the three values, whichever form they came in, and converts them only once all are
 * found, so a wrong shape is reported before a wrong type.
 */
#include "playback/waveform_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/command_args.h"

namespace orvane::playback {

namespace {
// The order fixes the slots of parts below and must match the order of the array form.
constexpr std::array<const char*, 3> kFields = {"threshold_db", "pad", "gaps"};
}  // namespace

TrimRequest parse_trim_request(const nlohmann::json& value, const std::vector<std::string>& repeated) {
  // These point into value and copy nothing.
  const nlohmann::json* parts[3] = {};
  if (value.is_object()) {
    // The reader kept the last of a repeated member; the request takes none.
    for (const auto& name : repeated)
      if (std::find(kFields.begin(), kFields.end(), name) != kFields.end())
        throw core::ArgTypeError(fmt::format("duplicate field `{}`", name));
    // Fields are looked up in kFields order, so an object with only pad reports threshold_db as
    // missing. Other members are ignored.
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      auto it = value.find(kFields[i]);
      if (it == value.end()) throw core::ArgTypeError(fmt::format("missing field `{}`", kFields[i]));
      parts[i] = &*it;
    }
  } else if (value.is_array()) {
    if (value.size() != 3)
      throw core::ArgTypeError(fmt::format("invalid length {}, expected struct TrimRequest with 3 elements",
                                     value.size()));
    for (std::size_t i = 0; i < 3; ++i) parts[i] = &value[i];
  } else {
    throw core::ArgTypeError(core::invalid_type(value, "struct TrimRequest"));
  }
  TrimRequest t;
  t.threshold_db = core::json_to_number(*parts[0]);
  t.pad = core::json_to_number(*parts[1]);
  t.gaps = core::json_to_bool(*parts[2]);
  return t;
}

std::string waveform_json(const Waveform& w) {
  // ordered_json keeps the order of insertion, where plain json would sort the names.
  nlohmann::ordered_json o;
  o["seconds"] = w.seconds;
  o["sample_rate"] = w.sample_rate;
  o["channels"] = w.channels;
  auto lanes = nlohmann::ordered_json::array();
  for (const auto& lane : w.lanes) {
    nlohmann::ordered_json l;
    l["min"] = lane.min;
    l["max"] = lane.max;
    lanes.push_back(std::move(l));
  }
  o["lanes"] = std::move(lanes);
  o["read_ms"] = w.read_ms;
  if (w.trim) {
    nlohmann::ordered_json t;
    auto cuts = nlohmann::ordered_json::array();
    // Each cut becomes a two-element array, so 1 and 2 give [1,2].
    for (const auto& [start, end] : w.trim->cuts) cuts.push_back({start, end});
    t["cuts"] = std::move(cuts);
    t["seconds_after"] = w.trim->seconds_after;
    t["supported"] = w.trim->supported;
    o["trim"] = std::move(t);
  } else {
    o["trim"] = nullptr;
  }
  return o.dump();
}

}  // namespace orvane::playback
