// The application's link to Soundminer's own MCP server, used to put files in
// Soundminer's RAM database and show them there: through a running proxy's
// shared connection when one answers, else through a server of our own that
// lives only for the call.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane::mcp {

inline constexpr std::size_t kSoundminerMaxPaths = 1000;

// Lines read from the server by the link's reader thread.
struct LineChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> lines;
  bool closed = false;         // the reader ended
  bool receiver_gone = false;  // the link was dropped
};

struct SoundminerLink {
  std::shared_ptr<LineChannel> lines;
  pid_t child = -1;   // a private server, or -1
  int writer = -1;    // the server's standard input, or the proxy's socket
  bool socket = false;
  std::uint64_t next_id = 1;
};

template <class T>
using LinkResult = std::variant<T, std::string>;  // the value, or the error text

// Connects to a proxy's socket (no handshake: the proxy's assistant made it).
LinkResult<SoundminerLink> connect_shared_link(const std::string& socket_path);
// Starts a private server (standard error discarded) and makes its link.
LinkResult<SoundminerLink> start_private_link(const std::string& server_path);

std::optional<std::string> link_send_line(SoundminerLink& link, const nlohmann::json& message);
LinkResult<nlohmann::json> link_request(SoundminerLink& link, const std::string& method, nlohmann::json params,
                                        std::chrono::milliseconds limit);
LinkResult<nlohmann::json> link_call_tool(SoundminerLink& link, const std::string& tool, nlohmann::json arguments,
                                          std::chrono::milliseconds limit);
// The parts of a server's answer the link reads: whether a reply answers
// request `id`, a reply's result or error, and a tool result's value (the
// first content text, as JSON when it is JSON) or error.
bool reply_matches(const nlohmann::json& reply, std::uint64_t id);
LinkResult<nlohmann::json> reply_value(const nlohmann::json& reply);
LinkResult<nlohmann::json> tool_value(const nlohmann::json& result);
// Closes the link; a private server is killed and reaped.
void drop_soundminer_link(SoundminerLink& link);

// Puts `paths` in Soundminer's RAM database (emptied first when asked) and
// makes Soundminer show it; Soundminer's answer to the add, or the error text.
LinkResult<nlohmann::json> add_to_ram_worker(const std::vector<std::string>& paths, bool clear_first);

// Calls run one after another, so the application never holds two links.
inline std::mutex SOUNDMINER_LINK_LOCK;

// Tests: the pause between starts of a server that cannot reach Soundminer yet.
void set_link_retry_pause_for_testing(std::chrono::milliseconds pause);

}  // namespace orvane::mcp
