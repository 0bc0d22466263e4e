// The folder where every running Soundminer proxy of this user offers its
// shared connection on a Unix-domain socket "<pid>.sock", and the checks that
// keep other users out: a private folder, private sockets, peers of the same
// user only, and nothing followed or deleted that is not a proxy's socket.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::mcp {

// "$XDG_RUNTIME_DIR/orvan-soundminer" when XDG_RUNTIME_DIR is an absolute
// path, else "/tmp/orvan-soundminer-<uid>".
std::filesystem::path soundminer_socket_dir();

// Makes the folder (and missing parents) when it is missing and restricts it
// to its owner. Fails with a reason when the path is a link, not a folder, or
// belongs to another user.
std::optional<std::string> prepare_socket_dir(const std::filesystem::path& dir);

// The folder is a real folder of this user (read-only check, nothing made).
bool socket_dir_is_ours(const std::filesystem::path& dir);

// "<digits>.sock": the only names a proxy makes and the only files ever deleted.
bool is_proxy_socket_name(std::string_view name);

// The proxies' sockets in the folder worth connecting to: proxy names that
// are sockets (not links) of this user, in the order the folder lists them.
std::vector<std::filesystem::path> proxy_socket_candidates(const std::filesystem::path& dir);

// Deletes a proxy's socket file; anything but a proxy's socket is left alone.
void remove_proxy_socket(const std::filesystem::path& path);

// Whether the process at the other end of a connected Unix-domain socket runs
// as this user (SO_PEERCRED).
bool peer_is_same_user(int fd);

// Tests: replaces how the peer's user id is read (an empty function restores
// SO_PEERCRED).
void set_peer_uid_reader_for_testing(std::function<std::optional<uid_t>(int fd)> reader);

}  // namespace orvane::mcp
