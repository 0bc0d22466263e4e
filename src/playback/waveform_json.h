// The JSON forms of the waveform command: the trim request it reads (an
// object with threshold_db, pad and gaps, or an array of the three) and the
// waveform it answers, members in a fixed order.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "playback/peak_builder.h"

namespace orvane::playback {

// Throws ArgTypeError with the reader's text ("missing field `gaps`");
// `repeated` names the members the object repeated in the call's text
// (CommandArgs::repeated_members), of which the first of the three fields
// is refused ("duplicate field `gaps`").
TrimRequest parse_trim_request(const nlohmann::json& value, const std::vector<std::string>& repeated = {});

// {"seconds", "sample_rate", "channels", "lanes": [{"min", "max"}], "read_ms",
//  "trim": null | {"cuts", "seconds_after", "supported"}} as compact JSON.
std::string waveform_json(const Waveform& waveform);

}  // namespace orvane::playback
