// Soundminer server addresses ("mysql://..."): this version does not connect
// to database servers and answers every such address with one fixed message.
// The address can carry a password, so it is never logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::database {

inline constexpr std::string_view kServerRefusal =
    "Connecting to a Soundminer server comes in a later version of Orvane.";

// The fixed answer when `url` is a server address (exact-case "mysql://"), else none.
std::optional<std::string> refuse_server_url(std::string_view url);

}  // namespace orvane::database
