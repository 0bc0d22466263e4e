/*
 * Builds the identity of a file from its stat data, with split partners folded in so that a set is
 * saved as one entry under its first file's key. file_signature picks the partner list, from the
 * installed finder or else from registered_split_partners, and file_signature_with_partners reads
 * the files. The finder is the only shared state.
 */
#include "store/file_signature.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "store/path_key.h"
#include "audio/split/split_sets.h"

namespace orvane::store {

namespace {
std::mutex g_finder_mutex;
SplitPartnerFinder g_finder;  // guarded by g_finder_mutex
}  // namespace

void set_split_partner_finder(SplitPartnerFinder finder) {
  std::lock_guard lock(g_finder_mutex);
  g_finder = std::move(finder);
}

std::optional<std::pair<std::uint64_t, std::int64_t>> size_and_mtime_ns(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
  return std::make_pair(static_cast<std::uint64_t>(st.st_size), ns);
}

std::optional<FileSignature> file_signature_with_partners(const fs::path& path,
                                                          const std::vector<fs::path>& partners) {
  auto own = size_and_mtime_ns(path);
  if (!own) return std::nullopt;
  FileSignature sig{store::nfc_path_string(path), own->first, own->second};
  // A file of 100 bytes and time 7 with a partner of 50 bytes and time 9 gives 150 and 9. One
  // unreadable partner means no signature at all.
  for (const auto& partner : partners) {
    if (partner == path) continue;
    auto other = size_and_mtime_ns(partner);
    if (!other) return std::nullopt;
    sig.size += other->first;
    sig.mtime_ns = std::max(sig.mtime_ns, other->second);
  }
  return sig;
}

std::vector<fs::path> registered_split_partners(const fs::path& path) {
  std::vector<fs::path> out;
  auto set = audio::find_split_partners(path);
  if (!set) return out;
  for (auto& file : *set)
    if (file != path) out.push_back(std::move(file));
  return out;
}

std::optional<FileSignature> file_signature(const fs::path& path) {
  SplitPartnerFinder finder;
  {
    // The finder is copied under the lock and called without it, so a slow finder doesn't block
    // set_split_partner_finder.
    std::lock_guard lock(g_finder_mutex);
    finder = g_finder;
  }
  return file_signature_with_partners(path, finder ? finder(path) : registered_split_partners(path));
}

}  // namespace orvane::store
