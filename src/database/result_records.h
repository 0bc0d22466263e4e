// Result rows for the front end: every record of a result becomes a flat row
// with its folder and file name apart, its reason tags as a sorted list of
// names and the measurements that search stages left in its synthetic
// columns; the groups are then written as one compact JSON document.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/events.h"
#include "records/file_record.h"
#include "records/algorithm.h"

namespace orvane::database {

struct ResultRecord {
  std::uint64_t id = 0;
  std::string path;      // the folder part, or "Invalid Path"
  std::string filename;  // the last component, or "Invalid Filename"
  // The whole path in the form that carries its bytes, for a file whose name
  // is not UTF-8: what the page hands back to play, show or dispose of it.
  std::optional<std::string> filepath;
  std::vector<records::Algorithm> algorithm;
  std::uint32_t channels = 0;
  std::uint32_t bitdepth = 0;
  std::uint32_t samplerate = 0;
  std::string duration;
  std::string description;
  std::optional<std::string> why;
  std::optional<std::string> value;
  std::optional<std::map<std::uint64_t, double>> matches;
  std::optional<double> peak_db;
  std::optional<std::array<double, 3>> trim;
  std::optional<std::array<std::uint32_t, 2>> downsample;
};

using ResultGroups = std::vector<std::vector<ResultRecord>>;

// The tags in the order results list them: Waveforms, then the others from
// Keep down to Basic.
std::vector<records::Algorithm> sorted_tags(const records::AlgorithmSet& set);

ResultRecord to_result_record(const records::FileRecord& r);
// The `matches` of a record: its similarity column read as id:percent pairs.
std::optional<std::map<std::uint64_t, double>> parse_similarity_column(const records::FileRecord& r);

// Converts every group on the data-parallel pool, reporting progress.
ResultGroups convert_records_to_frontend(const records::RecordGroups& groups, const core::AppHandle& app);
std::string serialize_result_groups(const ResultGroups& groups);
void append_result_record_json(std::string& out, const ResultRecord& r);

// Both steps at once, on the data-parallel pool, with the same progress
// reports as the conversion: the JSON text of the groups' result rows. Used
// for large results, where the rows themselves are never kept.
// `chunk_records` is about how many records each worker writes at a time.
inline constexpr std::size_t kJsonChunkRecords = 32768;
std::string result_groups_json(const records::RecordGroups& groups, const core::AppHandle& app,
                               std::size_t chunk_records = kJsonChunkRecords);

}  // namespace orvane::database
