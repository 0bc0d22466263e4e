/*
 * Resolves the criteria names once, at construction, into an ordered list of field selectors, then
 * walks that list to hash a record, compare two or list one's texts. Hashing and comparing read
 * the same fields, so records that compare equal also hash equal. Different records can still
 * share a hash, so a hash match has to be confirmed with `equal`. A new field needs a case in each
 * of the three walks.
 */
#include "search/match_key.h"

#include <xxhash.h>

#include <string_view>

namespace orvane::search {

namespace {
using records::FileRecord;

// A missing column and one that holds an empty text look the same here, so two records that both
// lack a column match on it.
std::string_view column_or_empty(const records::FileRecord& r, const std::string& name) {
  return r.column_values.find(name).value_or(std::string_view());
}
}  // namespace

// Names are compared exactly, case included: "filename" would select an extra column of that name.
// If no part remains, as with "Duration" alone and `skip_duration` on, `equal` accepts every pair
// and `hash` returns its starting constant for every record.
MatchKey::MatchKey(const std::vector<std::string>& criteria, bool skip_duration) {
  for (const auto& c : criteria) {
    if (c == "Filename") parts_.push_back({Field::NameKey, {}});
    else if (c == "Duration") {
      if (!skip_duration) parts_.push_back({Field::Duration, {}});
    } else if (c == "Description") parts_.push_back({Field::Description, {}});
    else if (c == "Samplerate") parts_.push_back({Field::Samplerate, {}});
    else if (c == "Bitdepth") parts_.push_back({Field::Bitdepth, {}});
    else if (c == "Channels") parts_.push_back({Field::Channels, {}});
    else parts_.push_back({Field::Column, c});
  }
}

// Each part's hash is the seed of the next, so order and part borders count: "ab" then "c" is not
// hashed like "a" then "bc".
std::uint64_t MatchKey::hash(const records::FileRecord& r) const {
  std::uint64_t h = 0x9E3779B97F4A7C15ull;
  for (const auto& p : parts_) {
    std::string_view text;
    std::uint32_t number = 0;
    bool is_number = false;
    switch (p.field) {
      case Field::NameKey: text = r.name_key; break;
      case Field::Duration: text = r.duration; break;
      case Field::Description: text = r.description; break;
      case Field::Samplerate: number = r.samplerate; is_number = true; break;
      case Field::Bitdepth: number = r.bitdepth; is_number = true; break;
      case Field::Channels: number = r.channels; is_number = true; break;
      case Field::Column: text = column_or_empty(r, p.column); break;
    }
    h = is_number ? XXH3_64bits_withSeed(&number, sizeof number, h) : XXH3_64bits_withSeed(text.data(), text.size(), h);
  }
  return h;
}

// Texts must match exactly, durations included: "1.5" and "1.50" differ.
bool MatchKey::equal(const records::FileRecord& a, const records::FileRecord& b) const {
  for (const auto& p : parts_) {
    switch (p.field) {
      case Field::NameKey: if (a.name_key != b.name_key) return false; break;
      case Field::Duration: if (a.duration != b.duration) return false; break;
      case Field::Description: if (a.description != b.description) return false; break;
      case Field::Samplerate: if (a.samplerate != b.samplerate) return false; break;
      case Field::Bitdepth: if (a.bitdepth != b.bitdepth) return false; break;
      case Field::Channels: if (a.channels != b.channels) return false; break;
      case Field::Column:
        if (column_or_empty(a, p.column) != column_or_empty(b, p.column)) return false;
        break;
    }
  }
  return true;
}

std::vector<std::string> MatchKey::parts(const records::FileRecord& r) const {
  std::vector<std::string> out;
  for (const auto& p : parts_) {
    switch (p.field) {
      case Field::NameKey: out.push_back(r.name_key); break;
      case Field::Duration: out.push_back(r.duration); break;
      case Field::Description: out.push_back(r.description); break;
      case Field::Samplerate: out.push_back(std::to_string(r.samplerate)); break;
      case Field::Bitdepth: out.push_back(std::to_string(r.bitdepth)); break;
      case Field::Channels: out.push_back(std::to_string(r.channels)); break;
      case Field::Column: out.emplace_back(column_or_empty(r, p.column)); break;
    }
  }
  return out;
}

}  // namespace orvane::search
