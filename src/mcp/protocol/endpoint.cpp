/*
 * Keeps the port and token for reaching the running application in a small JSON file. Writing
 * fills a temporary file beside the target and renames it into place, so a reader finds either the
 * old text or the complete new one. Reading gives no endpoint for a missing, malformed or
 * out-of-range file, while writing throws with the system's error text. Removal reads the file
 * again and compares tokens first.
 */
#include "mcp/protocol/endpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/folders.h"

namespace orvane::mcp {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path mcp_endpoint_path() { return platform::app_data_dir() / "mcp-endpoint.json"; }

std::string endpoint_text(const Endpoint& endpoint) {
  return fmt::format("{{\"port\":{},\"token\":{}}}", endpoint.port, json(endpoint.token).dump());
}

std::optional<Endpoint> parse_endpoint(std::string_view text) {
  int ports = 0;
  int tokens = 0;
  json value;
  try {
    // The parsed object keeps just one of two equal keys, so they are counted during parsing.
    // {"port":1,"port":2,"token":"a"} counts two ports and is refused; a "port" inside a nested
    // object has depth 2 and isn't counted.
    value = json::parse(text, [&](int depth, json::parse_event_t event, json& parsed) {
      if (depth == 1 && event == json::parse_event_t::key) {
        if (parsed == "port") ++ports;
        if (parsed == "token") ++tokens;
      }
      return true;
    });
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (!value.is_object() || ports != 1 || tokens != 1) return std::nullopt;
  const json& port = value["port"];
  const json& token = value["token"];
  if (!token.is_string()) return std::nullopt;
  std::uint64_t number = 0;
  // The parser stores non-negative integers as unsigned, and a fraction such as 80.0 matches
  // neither branch.
  if (port.is_number_unsigned()) {
    number = port.get<std::uint64_t>();
  } else if (port.is_number_integer()) {
    if (port.get<std::int64_t>() < 0) return std::nullopt;
    number = static_cast<std::uint64_t>(port.get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  // Checked before the cast, which would turn 65536 into 0.
  if (number > 65535) return std::nullopt;
  return Endpoint{static_cast<std::uint16_t>(number), token.get<std::string>()};
}

std::optional<Endpoint> read_endpoint_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return parse_endpoint(text.str());
}

void write_endpoint_file(const fs::path& path, const Endpoint& endpoint) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw std::runtime_error(fmt::format("{}: {}", path.parent_path().string(), ec.message()));
  const fs::path temporary =
      path.parent_path() / fmt::format(".{}.{}.tmp", path.filename().string(), static_cast<long>(getpid()));
  const std::string text = endpoint_text(endpoint);
  auto fail = [&](const char* what) {
    // Saved first because unlink may overwrite errno.
    int error = errno;
    ::unlink(temporary.c_str());
    throw std::runtime_error(fmt::format("{} {}: {}", what, temporary.string(), std::strerror(error)));
  };
  ::unlink(temporary.c_str());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fail("could not create");
  // The umask can remove bits from the mode given to open; this sets exactly owner read and write.
  if (::fchmod(fd, 0600) != 0) {
    ::close(fd);
    fail("could not protect");
  }
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      fail("could not write");
    }
    written += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, or a crash could leave the final name on an incomplete
  // file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) fail("could not write");
  if (::rename(temporary.c_str(), path.c_str()) != 0) fail("could not move");
}

void remove_endpoint_file_if_ours(const fs::path& path, std::string_view token) {
  auto current = read_endpoint_file(path);
  // A file rewritten with a different token belongs to another instance and stays.
  if (current && current->token == token) ::unlink(path.c_str());
}

}  // namespace orvane::mcp
