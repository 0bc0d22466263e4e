// The match key of a record: the texts of the search's match criteria, in
// criteria order. Six names read fixed fields of the record; any other name
// reads the extra column of exactly that name (the empty text when absent).
// Keys are hashed and compared part by part without building the texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/file_record.h"

namespace orvane::search {

class MatchKey {
 public:
  // `skip_duration` leaves the "Duration" criterion out (Compare matches
  // durations separately, within a millisecond).
  MatchKey(const std::vector<std::string>& criteria, bool skip_duration);

  std::uint64_t hash(const records::FileRecord& r) const;
  bool equal(const records::FileRecord& a, const records::FileRecord& b) const;
  // The key's texts, for tests and logs.
  std::vector<std::string> parts(const records::FileRecord& r) const;

 private:
  enum class Field : std::uint8_t { NameKey, Duration, Description, Samplerate, Bitdepth, Channels, Column };
  struct Part {
    Field field;
    std::string column;
  };
  std::vector<Part> parts_;
};

}  // namespace orvane::search
