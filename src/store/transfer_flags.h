// The process-wide flags of the store's transfers and the path comparisons
// they rely on. One export, import or move runs at a time and never while a
// search runs; a cancel request stops a running export or import at its next
// check.
#pragma once

#include <atomic>
#include <filesystem>
#include <string_view>

namespace orvane::store {

namespace fs = std::filesystem;

// Set while an export, import or move has the store out of the state.
extern std::atomic<bool> TRANSFER_RUNNING;
// Set by a cancel request; cleared only when the next transfer begins.
extern std::atomic<bool> TRANSFER_CANCEL;

inline constexpr std::string_view kSearchRunningTransferText =
    "A search is running. Try again once it has finished.";
inline constexpr std::string_view kTransferRunningText = "An import or export is already running.";

// Owns TRANSFER_RUNNING from a successful begin until it is destroyed.
class TransferGuard {
 public:
  // Throws StoreError with `search_text` while a search runs, or with the
  // already-running text while another transfer runs; then clears the cancel
  // flag.
  static TransferGuard begin(std::string_view search_text = kSearchRunningTransferText);
  ~TransferGuard();
  TransferGuard(TransferGuard&& o) noexcept : owns_(o.owns_) { o.owns_ = false; }
  TransferGuard& operator=(TransferGuard&&) = delete;
  TransferGuard(const TransferGuard&) = delete;

 private:
  TransferGuard() = default;
  bool owns_ = false;
};

// Component-wise path equality: repeated and trailing separators and "."
// components are ignored, ".." is kept, bytes compare exactly.
bool path_eq(const fs::path& a, const fs::path& b);
// Both made canonical (links resolved) when they exist, else path_eq.
bool same_file(const fs::path& a, const fs::path& b);

}  // namespace orvane::store
