// The endpoint file "mcp-endpoint.json" in the application's data folder:
// where a local client finds the running server's port and this start's
// secret. Written privately (0600, through a temporary file and a rename) and
// removed again when the application ends in order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::mcp {

struct Endpoint {
  std::uint16_t port = 0;
  std::string token;
};

std::filesystem::path mcp_endpoint_path();
// The compact form {"port":N,"token":"..."}.
std::string endpoint_text(const Endpoint& endpoint);
// A JSON object with "port" (an integer that fits 16 bits) and "token" (a
// string), each exactly once; other members are ignored. None otherwise.
std::optional<Endpoint> parse_endpoint(std::string_view text);
std::optional<Endpoint> read_endpoint_file(const std::filesystem::path& path);
// Creates the folder when missing; throws std::runtime_error with the reason.
void write_endpoint_file(const std::filesystem::path& path, const Endpoint& endpoint);
// Removes the file when it still names this token (a newer start's file is
// left alone).
void remove_endpoint_file_if_ours(const std::filesystem::path& path, std::string_view token);

}  // namespace orvane::mcp
