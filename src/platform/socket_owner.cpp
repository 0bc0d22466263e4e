/*
 * Finds who owns the other end of a connection by looking for the peer's own row in the kernel's
 * IPv4 TCP table. Both addresses of the descriptor are first put into the table's notation; the
 * row that has them the other way round belongs to the peer, and its uid column is the answer.
 * Failed calls, other address families and a missing row all give none.
 */
#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace orvane::platform {

namespace {

struct Address {
  std::string host;  // as the socket table writes it
  unsigned port = 0;
};

std::string table_host(in_addr address) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(address.s_addr));
  return text;
}

bool parse_address(const std::string& field, Address& out) {
  auto colon = field.find(':');
  if (colon == std::string::npos) return false;
  out.host = field.substr(0, colon);
  try {
    // Ports are in hexadecimal: "0100007F:1F90" gives port 8080. Text that is no number makes
    // stoul throw, and the row is skipped.
    out.port = static_cast<unsigned>(std::stoul(field.substr(colon + 1), nullptr, 16));
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace

std::optional<uid_t> loopback_peer_owner(int fd) {
  sockaddr_in local{};
  sockaddr_in peer{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
  length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return std::nullopt;
  if (local.sin_family != AF_INET || peer.sin_family != AF_INET) return std::nullopt;
  const std::string local_host = table_host(local.sin_addr);
  const std::string peer_host = table_host(peer.sin_addr);
  // Unlike the address, the table's port is in host order once parsed, hence ntohs before
  // comparing.
  const unsigned local_port = ntohs(local.sin_port);
  const unsigned peer_port = ntohs(peer.sin_port);

  std::ifstream table("/proc/net/tcp");
  if (!table) return std::nullopt;
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    // The uid is the eighth column; those before it are read only to reach it.
    std::string slot, own, remote, state, queues, timer, retransmits, uid;
    if (!(fields >> slot >> own >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    Address a, b;
    if (!parse_address(own, a) || !parse_address(remote, b)) continue;
    // The server's side of this very connection: its own address is our
    // peer, its remote address is us.
    if (a.host == peer_host && a.port == peer_port && b.host == local_host && b.port == local_port) {
      try {
        return static_cast<uid_t>(std::stoul(uid));
      } catch (...) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

}  // namespace orvane::platform
