#include "database/server_address.h"

namespace orvane::database {

std::optional<std::string> refuse_server_url(std::string_view url) {
  if (url.size() >= 8 && url.substr(0, 8) == "mysql://") return std::string(kServerRefusal);
  return std::nullopt;
}

}  // namespace orvane::database
