/*
 * Sends file paths to Soundminer's RAM database as JSON-RPC messages, one per line, over a running
 * proxy's socket or the pipes of a server started here. Each link has a detached reader thread
 * that queues incoming lines in a LineChannel; the caller writes a request and waits on that
 * channel for the reply with the same id. add_to_ram_worker chooses the link, runs the tool calls
 * in turn and drops the link at the end. Errors travel as strings, and some of them, such as
 * "stale", are codes that the code here compares.
 */
#include "mcp/soundminer/soundminer_link.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/json_read.h"
#include "core/log.h"
#include "mcp/soundminer/child_process.h"
#include "mcp/soundminer/claude_config.h"
#include "mcp/protocol/line_stream.h"
#include "mcp/soundminer/soundminer_server.h"
#include "mcp/soundminer/soundminer_sockets.h"

namespace orvane::mcp {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
constexpr std::string_view kTarget = "orvan_lib::soundminer_link";
constexpr int kRetryLimit = 3;
std::atomic<long long> g_retry_pause_ms{1000};

// Body of a link's reader thread: every line of the stream into the channel.
void read_lines(int fd, std::shared_ptr<LineChannel> channel) {
  // The thread owns `fd` and closes it when the stream ends or the receiver is gone. Its own
  // shared_ptr keeps the channel alive even after the link has been dropped.
  LineSource reader(fd);
  while (auto line = reader.next()) {
    std::lock_guard lock(channel->mutex);
    if (channel->receiver_gone) break;
    channel->lines.push_back(std::move(*line));
    channel->ready.notify_all();
  }
  ::close(fd);
  std::lock_guard lock(channel->mutex);
  // Set after the last line is queued, so a waiting request still gets the lines that came before
  // the end.
  channel->closed = true;
  channel->ready.notify_all();
}

// The link keeps `writer` and closes it when dropped; `reader_fd` passes to the thread. The two
// must be different descriptors, or the same number would be closed twice. `child` is -1 when
// there is no process to reap.
SoundminerLink make_link(int writer, int reader_fd, bool socket, pid_t child) {
  SoundminerLink link;
  link.lines = std::make_shared<LineChannel>();
  link.writer = writer;
  link.socket = socket;
  link.child = child;
  std::thread(read_lines, reader_fd, link.lines).detach();
  return link;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

json initialize_params() {
  return json{{"protocolVersion", "2025-06-18"},
              {"capabilities", json::object()},
              {"clientInfo", json{{"name", "Orvane"}, {"version", "2.1.0"}}}};
}

// A private server that answers the handshake and the probe, or the error.
LinkResult<SoundminerLink> private_link_ready(const std::string& server) {
  // The protocol fixes the order: initialize, its reply, the initialized notification, and only
  // then tool calls. The probe is a harmless read that shows whether the server gets through to
  // Soundminer. A failure at any step drops the link, which also ends the server just started.
  auto made = start_private_link(server);
  if (auto* e = std::get_if<std::string>(&made)) return *e;
  SoundminerLink link = std::move(std::get<SoundminerLink>(made));
  auto fail = [&](std::string text) -> LinkResult<SoundminerLink> {
    drop_soundminer_link(link);
    return text;
  };
  auto init = link_request(link, "initialize", initialize_params(), 10s);
  if (auto* e = std::get_if<std::string>(&init)) return fail(*e);
  if (auto e = link_send_line(link, json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}))
    return fail(*e);
  auto probe = link_call_tool(link, "get_current_database", json::object(), 10s);
  if (auto* e = std::get_if<std::string>(&probe)) return fail(*e);
  return link;
}

// The first proxy whose shared connection answers the probe.
std::optional<SoundminerLink> shared_link() {
  const auto dir = soundminer_socket_dir();
  for (const auto& path : proxy_socket_candidates(dir)) {
    auto made = connect_shared_link(path.string());
    if (auto* e = std::get_if<std::string>(&made)) {
      // Only a "stale" socket is removed. After any other error, or a failed probe below, the file
      // stays where it is and the next candidate is tried.
      if (*e == "stale") remove_proxy_socket(path);
      continue;
    }
    SoundminerLink link = std::move(std::get<SoundminerLink>(made));
    auto probe = link_call_tool(link, "get_current_database", json::object(), 10s);
    if (std::holds_alternative<json>(probe)) {
      core::log::debug(kTarget, "Soundminer: using Claude's shared connection ({})", path.string());
      return link;
    }
    drop_soundminer_link(link);
  }
  return std::nullopt;
}

// Which error to give when Soundminer stays unreachable.
std::string holder_error(const std::string& last_error) {
  // An unknown answer counts like a no: without a foreign server to blame, the last error is
  // passed on. Otherwise the code tells whether Claude's own connector already goes through the
  // proxy.
  auto foreign = foreign_soundminer_server_running();
  if (!foreign || !*foreign) return last_error;
  return claude_shares_soundminer() ? "link_in_use_other" : "link_in_use";
}

// Steps after a working link: add, then make Soundminer show the RAM database.
LinkResult<json> add_and_show(SoundminerLink& link, const std::vector<std::string>& paths, bool clear_first) {
  // The steps are not undone when a later one fails: the files can be in the RAM database although
  // an error is returned. On success the caller gets the reply to this first call, not to the last
  // one.
  auto added = link_call_tool(link, "add_to_ram_database", json{{"file_paths", paths}, {"clear_first", clear_first}},
                              30s);
  if (auto* e = std::get_if<std::string>(&added)) return *e;
  auto current = link_call_tool(link, "get_current_database", json::object(), 15s);
  if (auto* e = std::get_if<std::string>(&current)) return *e;
  const json& cur = std::get<json>(current);
  const bool showing_ram = cur.is_object() && cur.contains("type") && cur["type"] == "ram";
  if (!showing_ram) {
    auto listed = link_call_tool(link, "list_databases", json::object(), 15s);
    if (auto* e = std::get_if<std::string>(&listed)) return *e;
    // Stands when the list has no entry of type "ram", or when that entry's name is not a string.
    // Only the first such entry is looked at.
    std::string name = "RAM DB";
    const json& list = std::get<json>(listed);
    if (list.is_object() && list.contains("databases") && list["databases"].is_array()) {
      for (const auto& db : list["databases"]) {
        if (!db.is_object() || !db.contains("type") || db["type"] != "ram") continue;
        if (db.contains("name") && db["name"].is_string()) name = db["name"].get<std::string>();
        break;
      }
    }
    auto switched = link_call_tool(link, "switch_database", json{{"name", name}}, 15s);
    if (auto* e = std::get_if<std::string>(&switched)) return *e;
  }
  // Comes after the switch, so that the search runs on the RAM database. Its hits are not used;
  // only an error matters.
  auto shown = link_call_tool(link, "search_audio", json{{"query", ""}, {"n_results", 1}}, 15s);
  if (auto* e = std::get_if<std::string>(&shown)) return *e;
  const json& result = std::get<json>(added);
  core::log::info(kTarget, "Sent files to Soundminer's RAM database (clear first: {}): {}", clear_first ? "true" : "false",
            result.dump(-1, ' ', false, json::error_handler_t::replace));
  return result;
}
}  // namespace

void set_link_retry_pause_for_testing(std::chrono::milliseconds pause) { g_retry_pause_ms = pause.count(); }

LinkResult<SoundminerLink> connect_shared_link(const std::string& socket_path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating zero has to fit too, hence ">=": with Linux's 108 bytes the longest path has
  // 107.
  if (socket_path.size() >= sizeof addr.sun_path) return std::string("stale");
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string(std::strerror(errno));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    ::close(fd);
    // Only a socket nobody listens on any more is a proxy that is gone.
    return std::string(e == ECONNREFUSED || e == ENOENT ? "stale" : std::strerror(e));
  }
  // Another user's program behind our socket name is never talked to.
  if (!peer_is_same_user(fd)) {
    ::close(fd);
    return std::string("another user's socket");
  }
  // The reader thread gets a descriptor of its own to close. Both refer to one connection, so a
  // shutdown through either of them ends the other's read.
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) {
    ::close(fd);
    return std::string(std::strerror(errno));
  }
  return make_link(fd, dup, true, -1);
}

LinkResult<SoundminerLink> start_private_link(const std::string& server_path) {
  auto started = start_piped_child(server_path, ChildStderr::Discard);
  if (auto* e = std::get_if<std::string>(&started)) return "Couldn't start Soundminer's link: " + *e;
  const PipedChild child = std::get<PipedChild>(started);
  if (child.to_child < 0) return std::string("No stdin for Soundminer's link");
  if (child.from_child < 0) return std::string("No stdout for Soundminer's link");
  return make_link(child.to_child, child.from_child, false, child.pid);
}

std::optional<std::string> link_send_line(SoundminerLink& link, const json& message) {
  if (auto e = write_line(link.writer, message.dump(-1, ' ', false, json::error_handler_t::replace)))
    return "Lost the link to Soundminer: " + *e;
  return std::nullopt;
}

LinkResult<json> link_request(SoundminerLink& link, const std::string& method, json params,
                              std::chrono::milliseconds limit) {
  // Ids go up within a link, so a reply that arrives after its request has timed out does not pass
  // for the answer to the next one. Such late replies, notifications and lines that are not JSON
  // are taken off the queue and skipped.
  const std::uint64_t id = link.next_id++;
  if (auto e = link_send_line(link, json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}))
    return *e;
  // Set once for the whole wait, so an unrelated line does not start the limit again.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto& ch = *link.lines;
  std::unique_lock lock(ch.mutex);
  for (;;) {
    if (!ch.ready.wait_until(lock, deadline, [&] { return !ch.lines.empty() || ch.closed; }))
      return std::string("Soundminer didn't answer in time");
    // The wait ended with nothing queued, so the stream has closed; this gives the same error as a
    // timeout.
    if (ch.lines.empty()) return std::string("Soundminer didn't answer in time");
    std::string line = std::move(ch.lines.front());
    ch.lines.pop_front();
    json reply = core::read_json_or_discarded(line);
    if (!reply_matches(reply, id)) continue;
    return reply_value(reply);
  }
}

bool reply_matches(const json& reply, std::uint64_t id) {
  if (!reply.is_object()) return false;
  auto rid = reply.find("id");
  if (rid == reply.end() || !rid->is_number_integer()) return false;
  // nlohmann::json parses 7 as unsigned, but a value built from a signed int stays signed, so both
  // are handled. A negative id is refused before the cast, which would turn -1 into a huge
  // positive number.
  if (rid->is_number_unsigned()) return rid->get<std::uint64_t>() == id;
  const auto signed_id = rid->get<std::int64_t>();
  return signed_id >= 0 && static_cast<std::uint64_t>(signed_id) == id;
}

LinkResult<json> reply_value(const json& reply) {
  // An "error" member wins over a "result". A reply with neither gives null, which counts as
  // success.
  if (reply.contains("error")) {
    const json& err = reply["error"];
    if (err.is_object() && err.contains("message") && err["message"].is_string())
      return "Soundminer: " + err["message"].get<std::string>();
    return std::string("Soundminer: error");
  }
  return reply.contains("result") ? reply["result"] : json(nullptr);
}

LinkResult<json> link_call_tool(SoundminerLink& link, const std::string& tool, json arguments,
                                std::chrono::milliseconds limit) {
  auto got = link_request(link, "tools/call", json{{"name", tool}, {"arguments", std::move(arguments)}}, limit);
  if (auto* e = std::get_if<std::string>(&got)) return *e;
  return tool_value(std::get<json>(got));
}

// A tool's answer is JSON packed as text in the first content item. The text {"ok": false,
// "error": "busy"} gives the error "Soundminer: busy"; text that is not JSON is returned as a
// plain string.
LinkResult<json> tool_value(const json& result) {
  std::string text;
  if (result.is_object() && result.contains("content") && result["content"].is_array() &&
      !result["content"].empty()) {
    const json& first = result["content"][0];
    if (first.is_object() && first.contains("text") && first["text"].is_string()) text = first["text"].get<std::string>();
  }
  json value = core::read_json_or_discarded(text);
  if (value.is_discarded()) value = text;
  const bool is_error = result.is_object() && result.contains("isError") && result["isError"] == true;
  const bool not_ok = value.is_object() && value.contains("ok") && value["ok"] == false;
  // A failure can be marked on the outer result or inside the tool's own JSON, and either is
  // enough. Without an error string the raw text is shown.
  if (is_error || not_ok) {
    if (value.is_object() && value.contains("error") && value["error"].is_string())
      return "Soundminer: " + value["error"].get<std::string>();
    return "Soundminer: " + text;
  }
  return value;
}

void drop_soundminer_link(SoundminerLink& link) {
  // waitpid reaps the killed server so that it does not remain as a zombie. Its death also closes
  // its end of the output pipe, which lets the reader thread finish. The fields are reset along
  // the way, so dropping a link twice does no harm.
  if (link.child > 0) {
    ::kill(link.child, SIGKILL);
    int status = 0;
    while (::waitpid(link.child, &status, 0) < 0 && errno == EINTR) {
    }
    link.child = -1;
  }
  if (link.writer >= 0) {
    // The reader thread holds a duplicate of a socket: shutting the
    // connection down ends its read at once.
    if (link.socket) ::shutdown(link.writer, SHUT_RDWR);
    ::close(link.writer);
    link.writer = -1;
  }
  if (link.lines) {
    // The thread may still be reading: the flag makes it stop at its next line instead of filling
    // a queue that nobody empties.
    std::lock_guard lock(link.lines->mutex);
    link.lines->receiver_gone = true;
    link.lines->lines.clear();
  }
  link.lines.reset();
}

LinkResult<json> add_to_ram_worker(const std::vector<std::string>& paths, bool clear_first) {
  if (paths.size() > kSoundminerMaxPaths) return fmt::format("too_many:{}", kSoundminerMaxPaths);
  auto server = running_soundminer_server_path();
  if (!server) return std::string("not_running");

  // A server is started only when no proxy gives a working connection.
  std::optional<SoundminerLink> link = shared_link();
  if (!link) {
    int retries = 0;
    // The limit counts retries, not tries: failures raise `retries` to 1, 2 and 3, and the fourth
    // one returns. That makes at most four servers started and three pauses, or three seconds of
    // pausing at the default of 1000 ms.
    for (;;) {
      auto made = private_link_ready(*server);
      if (auto* ok = std::get_if<SoundminerLink>(&made)) {
        link = std::move(*ok);
        break;
      }
      const std::string error = std::get<std::string>(made);
      // Only this wording is worth another try; any other error is returned at once. The match
      // depends on the server's own text.
      if (!contains(error, "not reachable")) return error;
      if (retries == kRetryLimit) return holder_error(error);
      ++retries;
      // The "3" in the text is written out and has to follow kRetryLimit.
      core::log::warn(kTarget, "Soundminer not reachable yet, retrying ({}/3)", retries);
      std::this_thread::sleep_for(std::chrono::milliseconds(g_retry_pause_ms.load()));
    }
  }
  // The link is dropped whether or not the calls worked, so neither a server process nor a
  // connection is left behind.
  auto result = add_and_show(*link, paths, clear_first);
  drop_soundminer_link(*link);
  return result;
}

}  // namespace orvane::mcp
