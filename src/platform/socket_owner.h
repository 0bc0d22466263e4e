// Who owns the other end of a loopback TCP connection: the user id of the
// process that accepted it, so that a client can check a listener before it
// hands over a secret. Linux reads the kernel's socket table; other systems
// would ask their own.
#pragma once

#include <sys/types.h>

#include <optional>

namespace orvane::platform {

// The owner of the peer socket of `fd`, a connected TCP socket to 127.0.0.1;
// none when it cannot be found out.
std::optional<uid_t> loopback_peer_owner(int fd);

}  // namespace orvane::platform
