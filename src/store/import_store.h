// Importing another copy of the saved audio data into the store in use. By
// size: a file under 1 GB is merged directly; a bigger file larger than the
// store becomes the base (copied, checked, migrated, the store merged into
// it, then renamed into place); another big file is first copied in one pass
// to the temporary folder and merged from there.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/events.h"

namespace orvane::store {

namespace fs = std::filesystem;

struct ImportResult {
  std::uint64_t files = 0;
  double seconds = 0;
  std::uint64_t skipped = 0;  // rows whose values were not of the store's types
  nlohmann::ordered_json to_json() const;
};

enum class ImportStrategy { Direct, LargeImport, TemporaryCopy };

// The strategy for an imported file of `size` bytes and a store of
// `store_bytes`; the copies are only chosen when they can be made.
struct StrategyFacts {
  std::uint64_t size = 0, store_bytes = 0;
  bool same_volume_as_store = false;        // the imported file and the store's folder
  std::optional<std::uint64_t> store_free;  // free space in the store's folder
  bool same_volume_as_temp = false;         // the imported file and the temporary folder
  std::optional<std::uint64_t> temp_free;
};
ImportStrategy choose_import_strategy(const StrategyFacts& facts);

// Throws StoreError.
ImportResult orvan_import(const core::AppHandle& app, const fs::path& file);

}  // namespace orvane::store
