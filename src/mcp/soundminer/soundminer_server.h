// Where Soundminer's own MCP server ("SMMCPServer" in the Resources folder of
// the Soundminer application bundle) is, and which programs are running that
// matter to the assistant's set-up: Soundminer, Claude Desktop and other
// programs' copies of Soundminer's server.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::mcp {

inline constexpr const char* kDefaultSoundminerServer =
    "/Applications/Soundminer v7.app/Contents/Resources/SMMCPServer";

// The server inside the bundle of a running Soundminer of this user, or none.
// Only a Soundminer whose program and server are not writable by other users
// counts, so nobody else can put a program there for us to start.
std::optional<std::string> running_soundminer_server_path();

// The running Soundminer's server, else the default location when something
// is there, else none.
std::optional<std::string> soundminer_server_path();

// The default location (tests point it elsewhere; an empty path restores it).
std::filesystem::path default_soundminer_server();
void set_default_soundminer_server_for_testing(std::filesystem::path path);

// Claude Desktop is running (its settings file would be saved over).
bool claude_desktop_running();

// A copy of Soundminer's server that this process did not start is running;
// none when the process list cannot be read.
std::optional<bool> foreign_soundminer_server_running();

// Nobody but the owner (and root) can change the file at `path`.
bool not_writable_by_others(const std::filesystem::path& path);

}  // namespace orvane::mcp
