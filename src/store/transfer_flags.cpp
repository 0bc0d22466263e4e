/*
 * Lets one transfer at a time claim the process, and tells whether two paths name the same file.
 * TransferGuard::begin takes the flag and the guard's destructor gives it back, so a transfer that
 * throws frees it too. same_file resolves links where it can, then leaves the comparison to
 * path_eq.
 */
#include "store/transfer_flags.h"

#include <string>
#include <vector>

#include "store/search_running.h"
#include "store/store_error.h"

namespace orvane::store {

std::atomic<bool> TRANSFER_RUNNING{false};
std::atomic<bool> TRANSFER_CANCEL{false};

TransferGuard TransferGuard::begin(std::string_view search_text) {
  if (SEARCH_RUNNING.load()) throw StoreError(std::string(search_text));
  // exchange tests and claims in one step, so two simultaneous callers can't both pass.
  if (TRANSFER_RUNNING.exchange(true)) throw StoreError(std::string(kTransferRunningText));
  // Cleared after the claim, so a refused begin can't wipe the running transfer's cancel request.
  TRANSFER_CANCEL.store(false);
  TransferGuard g;
  g.owns_ = true;
  return g;
}

TransferGuard::~TransferGuard() {
  if (owns_) TRANSFER_RUNNING.store(false);
}

namespace {
// "/a//b/./" gives "/", "a", "b".
std::vector<std::string> components(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  if (!s.empty() && s[0] == '/') {
    out.emplace_back("/");
    while (i < s.size() && s[i] == '/') ++i;
  }
  bool first = true;
  while (i < s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string part = s.substr(i, j - i);
    // A leading "." of a relative path is kept; other "." parts are not.
    if (!part.empty() && (part != "." || (first && out.empty()))) out.push_back(part);
    first = false;
    i = j;
    while (i < s.size() && s[i] == '/') ++i;
  }
  return out;
}
}  // namespace

bool path_eq(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) return true;
  return components(a.native()) == components(b.native());
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  fs::path ca = fs::canonical(a, ea);
  fs::path cb = fs::canonical(b, eb);
  if (!ea && !eb) return path_eq(ca, cb);
  return path_eq(a, b);
}

}  // namespace orvane::store
