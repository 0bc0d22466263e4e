#include "database/result_records.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <cstring>

#include "core/log.h"
#include "core/progress.h"
#include "platform/memory_advice.h"
#include "database/result_fields.h"
#include "core/path_form.h"
#include "core/path_names.h"

namespace orvane::database {

namespace {
constexpr const char* kTarget = "orvan_lib::database";
constexpr std::size_t kProgressEvery = 1231;
using records::Algorithm;

// Waveforms first, then the others by descending value.
int listing_rank(records::Algorithm a) {
  return a == records::Algorithm::Waveforms ? -1 : static_cast<int>(records::kAlgorithmCount) - static_cast<int>(a);
}

std::optional<std::string_view> column(const records::FileRecord& r, const char* name) { return r.column_values.find(name); }
}  // namespace

namespace {
// The tags of a set in listing order, in a fixed array (at most one of each).
struct TagList {
  std::array<records::Algorithm, records::kAlgorithmCount> tags{};
  std::size_t size = 0;
};

TagList listed_tags(const records::AlgorithmSet& set) {
  TagList out;
  set.for_each([&](records::Algorithm a) {
    // Insertion into the sorted list.
    std::size_t at = 0;
    while (at < out.size && listing_rank(out.tags[at]) <= listing_rank(a)) ++at;
    for (std::size_t k = out.size; k > at; --k) out.tags[k] = out.tags[k - 1];
    out.tags[at] = a;
    ++out.size;
  });
  return out;
}
}  // namespace

std::vector<records::Algorithm> sorted_tags(const records::AlgorithmSet& set) {
  const TagList list = listed_tags(set);
  return std::vector<records::Algorithm>(list.tags.begin(), list.tags.begin() + static_cast<std::ptrdiff_t>(list.size));
}

std::optional<std::map<std::uint64_t, double>> parse_similarity_column(const records::FileRecord& r) {
  const auto text = column(r, records::kSimilarityColumn);
  if (!text) return std::nullopt;
  return parse_similarity_text(*text);
}

namespace {
// The byte-carrying form of a record's path when its file name is not UTF-8.
std::optional<std::string> byte_path_form(const records::FileRecord& r) {
  if (r.column_values.empty()) return std::nullopt;
  const auto bytes = r.column_values.find(records::kDiskPathColumn);
  if (!bytes) return std::nullopt;
  return core::path_form::to_text(*bytes);
}

// The measurements search stages left in the record's synthetic columns.
void read_measurements(const records::FileRecord& r, ResultRecord& out) {
  if (r.column_values.empty()) return;
  if (const auto v = column(r, records::kValueColumn)) out.value = std::string(*v);
  out.matches = parse_similarity_column(r);
  if (const auto v = column(r, records::kPeakColumn)) out.peak_db = parse_peak_text(*v);
  if (const auto v = column(r, records::kTrimColumn)) out.trim = parse_trim_text(*v);
  if (const auto v = column(r, records::kDownsampleColumn)) out.downsample = parse_downsample_text(*v);
}
}  // namespace

ResultRecord to_result_record(const records::FileRecord& r) {
  ResultRecord out;
  out.algorithm = sorted_tags(r.algorithms);
  out.path = core::path_parent(r.path);
  out.filename = core::path_file_name(r.path);
  out.filepath = byte_path_form(r);
  out.duration = r.duration;
  out.description = r.description;
  out.why = r.why;
  out.samplerate = r.samplerate;
  out.bitdepth = r.bitdepth;
  out.channels = r.channels;
  read_measurements(r, out);
  out.id = r.id;
  return out;
}

ResultGroups convert_records_to_frontend(const records::RecordGroups& groups, const core::AppHandle& app) {
  core::log::debug(kTarget, "Converting Records to Frontend Format");
  core::report_status(app, "Converting Records", 0, "Converting records to frontend format");
  ResultGroups out(groups.size());
  const std::size_t count = groups.size();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 512), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      if (i % kProgressEvery == 0)
        core::report_status(app, "Converting Records", i * 100 / count, fmt::format("Converting group: {}/{}", i, count));
      const auto& group = groups[i];
      auto& rows = out[i];
      rows.reserve(group.size());
      for (const auto& r : group) rows.push_back(to_result_record(r));
    }
  });
  core::report_status(app, "Converting Records", 100, "Conversion complete");
  core::log::debug(kTarget, "Conversion to Frontend Format Complete");
  core::log::debug(kTarget, "Returning Results");
  return out;
}

namespace {

// The texts and measurements of one row, borrowed from wherever they live.
struct RowView {
  std::uint64_t id;
  std::string_view path, filename;
  const std::optional<std::string>& filepath;
  const records::Algorithm* algorithm;
  std::size_t algorithm_count;
  std::uint32_t channels, bitdepth, samplerate;
  std::string_view duration, description;
  const std::optional<std::string>& why;
  const std::optional<std::string>& value;
  const std::optional<std::map<std::uint64_t, double>>& matches;
  const std::optional<double>& peak_db;
  const std::optional<std::array<double, 3>>& trim;
  const std::optional<std::array<std::uint32_t, 2>>& downsample;
};

void append_integer(std::string& out, std::uint64_t v) {
  const fmt::format_int text(v);
  out.append(text.data(), text.size());
}

// A text of this size or more is not written into a chunk's text but left as
// a hole there, to be written once, straight into the answer.
constexpr std::size_t kLongText = std::size_t{256} << 10;

// A long text left out of a chunk's text: where it goes, what it is and its
// size as a JSON string.
struct Hole {
  std::size_t at;
  std::string_view text;
  std::size_t size;
};

// Where a row's JSON goes: a text, and, when `holes` is set, the list of the
// long texts left out of it. Only a text that outlives the row (one of the
// record's own, not one made for the row) can be left for later.
struct RowOut {
  std::string& text;
  std::vector<Hole>* holes = nullptr;

  RowOut& operator+=(std::string_view raw) {
    text += raw;
    return *this;
  }
  void push_back(char c) { text.push_back(c); }
  void string(std::string_view s, bool lasting = true) {
    if (holes && lasting && s.size() >= kLongText) {
      holes->push_back({text.size(), s, json_string_size(s)});
      return;
    }
    append_json_string(text, s);
  }
};

void append_integer(RowOut& out, std::uint64_t v) { append_integer(out.text, v); }
void append_json_string(RowOut& out, std::string_view s) { out.string(s); }
void append_json_number(RowOut& out, double v) { database::append_json_number(out.text, v); }

void append_row_json(RowOut& out, const RowView& r) {
  out += "{\"id\":";
  append_integer(out, r.id);
  out += ",\"path\":";
  append_json_string(out, r.path);
  out += ",\"filename\":";
  append_json_string(out, r.filename);
  if (r.filepath) {
    out += ",\"filepath\":";
    out.string(*r.filepath, false);
  }
  out += ",\"algorithm\":[";
  for (std::size_t i = 0; i < r.algorithm_count; ++i) {
    if (i) out.push_back(',');
    append_json_string(out, records::algorithm_name(r.algorithm[i]));
  }
  out += "],\"channels\":";
  append_integer(out, r.channels);
  out += ",\"bitdepth\":";
  append_integer(out, r.bitdepth);
  out += ",\"samplerate\":";
  append_integer(out, r.samplerate);
  out += ",\"duration\":";
  append_json_string(out, r.duration);
  out += ",\"description\":";
  append_json_string(out, r.description);
  if (r.why) {
    out += ",\"why\":";
    append_json_string(out, *r.why);
  }
  if (r.value) {
    out += ",\"value\":";
    out.string(*r.value, false);
  }
  if (r.matches) {
    out += ",\"matches\":{";
    bool first = true;
    for (const auto& [id, v] : *r.matches) {
      if (!first) out.push_back(',');
      first = false;
      out.push_back('"');
      append_integer(out, id);
      out += "\":";
      append_json_number(out, v);
    }
    out.push_back('}');
  }
  if (r.peak_db) {
    out += ",\"peak_db\":";
    append_json_number(out, *r.peak_db);
  }
  if (r.trim) {
    out += ",\"trim\":[";
    for (std::size_t i = 0; i < 3; ++i) {
      if (i) out.push_back(',');
      append_json_number(out, (*r.trim)[i]);
    }
    out.push_back(']');
  }
  if (r.downsample) {
    out += ",\"downsample\":[";
    append_integer(out, (*r.downsample)[0]);
    out.push_back(',');
    append_integer(out, (*r.downsample)[1]);
    out.push_back(']');
  }
  out.push_back('}');
}

// A record's row written straight from the record, without copying its texts.
void append_file_record_json(RowOut& out, const records::FileRecord& r) {
  static const std::optional<std::string> kNone;
  static const std::optional<std::map<std::uint64_t, double>> kNoMatches;
  static const std::optional<double> kNoPeak;
  static const std::optional<std::array<double, 3>> kNoTrim;
  static const std::optional<std::array<std::uint32_t, 2>> kNoDownsample;
  const TagList tags = listed_tags(r.algorithms);
  const std::string_view path = core::path_parent_view(r.path).value_or(core::kInvalidPath);
  const std::string_view filename = core::path_file_name_view(r.path).value_or(core::kInvalidFilename);
  const std::optional<std::string> filepath = byte_path_form(r);
  if (r.column_values.empty()) {
    append_row_json(out, {r.id, path, filename, filepath, tags.tags.data(), tags.size, r.channels, r.bitdepth, r.samplerate,
                          r.duration, r.description, r.why, kNone, kNoMatches, kNoPeak, kNoTrim, kNoDownsample});
    return;
  }
  ResultRecord m;  // only the measurements are filled in
  read_measurements(r, m);
  append_row_json(out, {r.id, path, filename, filepath, tags.tags.data(), tags.size, r.channels, r.bitdepth, r.samplerate,
                        r.duration, r.description, r.why, m.value, m.matches, m.peak_db, m.trim, m.downsample});
}

}  // namespace

void append_result_record_json(std::string& out, const ResultRecord& r) {
  RowOut row{out};
  append_row_json(row, {r.id, r.path, r.filename, r.filepath, r.algorithm.data(), r.algorithm.size(), r.channels, r.bitdepth,
                        r.samplerate, r.duration, r.description, r.why, r.value, r.matches, r.peak_db, r.trim,
                        r.downsample});
}

std::string result_groups_json(const records::RecordGroups& groups, const core::AppHandle& app, std::size_t chunk_records) {
  core::log::debug(kTarget, "Converting Records to Frontend Format");
  core::report_status(app, "Converting Records", 0, "Converting records to frontend format");
  const std::size_t count = groups.size();
  // Room for a typical row, so that a chunk's text is rarely moved as it grows.
  constexpr std::size_t kRowGuess = 320;
  // Runs of whole groups of about `chunk_records` records each: few large
  // texts, each on huge pages (page by page, fresh memory costs more to touch
  // than the rows cost to write).
  // A run also ends at about `kChunkBytes` of texts, so that a few records of
  // megabytes each are written side by side too. Long texts are not part of
  // a run's text (see below) and are not counted in its room.
  constexpr std::size_t kChunkBytes = std::size_t{8} << 20;
  auto room = [](std::size_t size) { return size < kLongText ? size : 0; };
  std::vector<std::size_t> starts{0};
  std::vector<std::size_t> bytes_of;
  std::size_t rows = 0, bytes = 0, weight = 0;
  for (std::size_t i = 0; i < count; ++i) {
    rows += groups[i].size();
    for (const auto& r : groups[i]) {
      const std::size_t texts = r.path.size() + r.description.size() + (r.why ? r.why->size() : 0);
      std::size_t own = room(r.path.size()) + room(r.description.size()) + (r.why ? room(r.why->size()) : 0);
      r.column_values.for_each([&](std::string_view, std::string_view value) { own += room(value.size()); });
      bytes += kRowGuess + own;
      weight += kRowGuess + texts;
    }
    bytes += 3;
    if (rows >= std::max<std::size_t>(chunk_records, 1) || weight >= kChunkBytes || i + 1 == count) {
      starts.push_back(i + 1);
      bytes_of.push_back(bytes);
      rows = 0;
      bytes = 0;
      weight = 0;
    }
  }
  const std::size_t chunks = bytes_of.size();
  std::vector<std::string> parts(chunks);
  std::vector<std::vector<Hole>> holes(chunks);
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    std::string& text = parts[c];
    RowOut out{text, &holes[c]};
    const std::size_t begin = starts[c], end = starts[c + 1];
    const std::size_t guess = bytes_of[c];
    text.reserve(guess);
    platform::advise_huge_pages(text.data(), guess);
    for (std::size_t i = begin; i < end; ++i) {
      if (i % kProgressEvery == 0)
        core::report_status(app, "Converting Records", i * 100 / count, fmt::format("Converting group: {}/{}", i, count));
      if (i) out.push_back(',');
      out.push_back('[');
      for (std::size_t k = 0; k < groups[i].size(); ++k) {
        if (k) out.push_back(',');
        append_file_record_json(out, groups[i][k]);
      }
      out.push_back(']');
    }
  });
  core::report_status(app, "Converting Records", 100, "Conversion complete");
  core::log::debug(kTarget, "Conversion to Frontend Format Complete");
  core::log::debug(kTarget, "Returning Results");

  // The document is the runs' texts with their long texts in the holes: each
  // piece gets its place in one block, and the pieces are written there side
  // by side, the long texts straight from the records.
  struct Piece {
    std::string_view run;   // a stretch of a run's text, or
    const Hole* hole;       // a long text
    std::size_t at;         // its place in the document
  };
  std::vector<Piece> pieces;
  std::size_t total = 1;
  for (std::size_t c = 0; c < chunks; ++c) {
    const std::string_view text = parts[c];
    std::size_t from = 0;
    for (const Hole& h : holes[c]) {
      if (h.at > from) pieces.push_back({text.substr(from, h.at - from), nullptr, total});
      total += h.at - from;
      pieces.push_back({{}, &h, total});
      total += h.size;
      from = h.at;
    }
    if (text.size() > from) pieces.push_back({text.substr(from), nullptr, total});
    total += text.size() - from;
  }
  ++total;
  // One block for the whole document, on huge pages: touching a few hundred
  // megabytes of fresh memory page by page costs more than writing it.
  std::string doc;
  doc.reserve(total);
  platform::advise_huge_pages(doc.data(), total);
  platform::touch_pages(doc.data(), total);
  doc.resize(total);
  doc.front() = '[';
  doc.back() = ']';
  tbb::parallel_for(std::size_t{0}, pieces.size(), [&](std::size_t k) {
    const Piece& p = pieces[k];
    char* at = doc.data() + p.at;
    if (p.hole) write_json_string(at, p.hole->text);
    else std::memcpy(at, p.run.data(), p.run.size());
  });
  return doc;
}

std::string serialize_result_groups(const ResultGroups& groups) {
  std::string out;
  std::size_t rows = 0;
  for (const auto& g : groups) rows += g.size();
  out.reserve(rows * 200 + groups.size() * 3 + 2);
  out.push_back('[');
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g) out.push_back(',');
    out.push_back('[');
    for (std::size_t i = 0; i < groups[g].size(); ++i) {
      if (i) out.push_back(',');
      append_result_record_json(out, groups[g][i]);
    }
    out.push_back(']');
  }
  out.push_back(']');
  return out;
}

}  // namespace orvane::database
