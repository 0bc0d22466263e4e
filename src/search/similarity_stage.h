// The search stage that groups records by their sound: identical audio by
// equal checksums, similar audio by fingerprints, clips inside longer files.
// It scans the records' audio, matches them, writes the similarity column,
// has each group ordered by the Keep Order and rebuilds the record groups.
#pragma once

#include <optional>
#include <string>

#include "search/pipeline.h"
#include "records/settings.h"

namespace orvane::search {

struct SimilaritySettings {
  records::Algorithm group_tag = records::Algorithm::Waveforms;
  double limit = 0.05;
  bool subset = false;
  std::uint8_t scan_mode = 2;  // the content scan's mode
  std::uint64_t flip_depth = 0;
  std::uint64_t weak_bits = 0;  // weak bits the fingerprints keep
};

SimilaritySettings similarity_settings(const records::Preferences& prefs);

// "97.4" for a rate of 0.0254: the similarity in tenths of a percent.
std::string similarity_percent(double ber);

// Throws SearchFailure with the scan's error; none when cancelled.
std::optional<SearchOutcome> run_similarity_stage(StageContext& ctx);

// Installs the audio stages this build provides into the search pipeline.
void install_content_stages();

}  // namespace orvane::search
