// The commands of the Soundminer source: open, close, size, columns, write
// access, the server-address test and the version 1.x data commands.
#pragma once

#include <string>
#include <string_view>

#include "core/command_table.h"
#include "database/app_state.h"

namespace orvane::database {

void register_database_commands(core::CommandTable& table);

// The work of `open_db`: answers the display name of the opened source.
// Throws CommandError with the refusal or the connection error's text.
std::string open_db(SharedAppState& state, std::string_view url, bool is_compare);
std::string close_db(SharedAppState& state);

// A URL as it may be logged: other schemes than "sqlite://" and the folder
// search keep only their scheme, since such an address can carry a password.
std::string url_for_log(std::string_view url);

}  // namespace orvane::database
