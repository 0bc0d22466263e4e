#include "shell/reply_compression.h"

#include "shell/compact_answer.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

namespace orvane::shell {

namespace {

constexpr int kGzipWindow = 15 + 16;  // the largest window, with a gzip header

// The compact form of an array piece comes out a twelfth smaller a level up,
// and still costs less than the JSON text at the fastest level.
constexpr int kCompactLevel = 2;

// One gzip stream of the texts one after the other, written in `scratch`
// (grown when it is too small, never shrunk: a scratch used again costs no
// fresh memory) and handed back at its own size.
std::string gzip(std::initializer_list<std::string_view> texts, int level, std::string& scratch) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("cannot start compressing an answer");
  std::size_t size = 0;
  for (auto t : texts) size += t.size();
  const std::size_t bound = deflateBound(&z, static_cast<uLong>(size)) + 64;
  if (scratch.size() < bound) scratch.resize(bound);
  z.next_out = reinterpret_cast<Bytef*>(scratch.data());
  z.avail_out = static_cast<uInt>(bound);
  int status = Z_OK;
  std::size_t left = texts.size();
  for (auto t : texts) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(t.data()));
    z.avail_in = static_cast<uInt>(t.size());
    status = deflate(&z, --left == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (status == Z_STREAM_ERROR || (left > 0 && z.avail_in != 0)) break;
  }
  const std::size_t written = z.total_out;
  deflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("cannot compress an answer");
  return std::string(scratch.data(), written);
}

std::string gzip(std::initializer_list<std::string_view> texts, int level = Z_BEST_SPEED) {
  std::string scratch;
  return gzip(texts, level, scratch);
}

std::string_view trim_json_space(std::string_view t) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!t.empty() && space(t.front())) t.remove_prefix(1);
  while (!t.empty() && space(t.back())) t.remove_suffix(1);
  return t;
}

}  // namespace

std::vector<std::shared_ptr<const std::string>> gzip_pieces(std::string_view text, std::size_t piece_size) {
  const std::size_t count = text.empty() ? 1 : (text.size() + piece_size - 1) / piece_size;
  std::vector<std::shared_ptr<const std::string>> pieces(count);
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) {
    pieces[i] = std::make_shared<const std::string>(gzip({text.substr(i * piece_size, piece_size)}));
  });
  return pieces;
}

std::optional<std::vector<std::size_t>> array_cuts(std::string_view text, std::size_t piece_size) {
  const std::string_view body = trim_json_space(text);
  if (body.size() < 2 || body.front() != '[' || body.back() != ']') return std::nullopt;
  const std::size_t begin = static_cast<std::size_t>(body.data() - text.data());
  const std::size_t end = begin + body.size() - 1;  // the closing bracket
  std::vector<std::size_t> cuts;
  std::size_t next = std::max<std::size_t>(piece_size, 1);
  int depth = 0;
  const char* const data = text.data();
  for (std::size_t i = begin + 1; i < end; ++i) {
    const char c = data[i];
    if (c == '"') {
      // To the end of the string: the next quote not escaped by an odd run
      // of backslashes (found by memchr: most of an answer is strings).
      for (;;) {
        const void* quote = std::memchr(data + i + 1, '"', end - (i + 1));
        if (!quote) return std::nullopt;
        i = static_cast<std::size_t>(static_cast<const char*>(quote) - data);
        std::size_t run = 0;
        while (data[i - 1 - run] == '\\') ++run;
        if (run % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth < 0) return std::nullopt;
    } else if (c == ',' && depth == 0 && i >= next) {
      cuts.push_back(i);
      next = i + piece_size;
    }
  }
  if (depth != 0) return std::nullopt;
  return cuts;
}

namespace {

// The text of piece `i` in three spans: the bracket it opens with where the
// whole text's is elsewhere, its elements, and the bracket it closes with.
struct PieceText {
  std::string_view open, body, close;
};

PieceText piece_text(std::string_view text, const std::vector<std::size_t>& cuts, std::size_t i) {
  const std::size_t count = cuts.size() + 1;
  const std::size_t from = i == 0 ? 0 : cuts[i - 1] + 1;
  const std::size_t to = i + 1 == count ? text.size() : cuts[i];
  return {i == 0 ? "" : "[", text.substr(from, to - from), i + 1 == count ? "" : "]"};
}

}  // namespace

std::string gzip_array_piece(std::string_view text, const std::vector<std::size_t>& cuts, std::size_t i) {
  const PieceText p = piece_text(text, cuts, i);
  return gzip({p.open, p.body, p.close});
}

std::string packed_array_piece(std::string_view text, const std::vector<std::size_t>& cuts, std::size_t i,
                               PieceScratch& scratch) {
  const PieceText p = piece_text(text, cuts, i);
  std::string& piece = scratch.piece;
  piece.clear();
  piece.append(p.open).append(p.body).append(p.close);
  // The page builds the first part while its code is still cold: the first
  // piece comes in small parts, so that no step of the page's is long and
  // the first rows show sooner.
  const std::size_t part_text = i == 0 ? kCompactPartText / 8 : kCompactPartText;
  if (compact_array_piece_into(piece, scratch.compact, part_text, scratch.table))
    return gzip({scratch.compact}, kCompactLevel, scratch.gzip);
  return gzip({piece}, Z_BEST_SPEED, scratch.gzip);
}

std::string packed_array_piece(std::string_view text, const std::vector<std::size_t>& cuts, std::size_t i) {
  PieceScratch scratch;
  return packed_array_piece(text, cuts, i, scratch);
}

std::optional<std::vector<std::shared_ptr<const std::string>>> gzip_array_pieces(std::string_view text,
                                                                                 std::size_t piece_size) {
  auto cuts = array_cuts(text, piece_size);
  if (!cuts) return std::nullopt;
  const std::size_t count = cuts->size() + 1;
  std::vector<std::shared_ptr<const std::string>> pieces(count);
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) {
    pieces[i] = std::make_shared<const std::string>(gzip_array_piece(text, *cuts, i));
  });
  return pieces;
}

void in_order_side_by_side(std::size_t count, const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  const std::size_t lanes = std::min<std::size_t>(count, std::max(1, tbb::this_task_arena::max_concurrency()));
  tbb::parallel_for(std::size_t{0}, lanes, std::size_t{1}, [&](std::size_t) {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) job(i);
  });
}

std::string gunzip(std::string_view data) {
  z_stream z{};
  if (inflateInit2(&z, kGzipWindow) != Z_OK) throw std::runtime_error("cannot start unpacking");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[1 << 16];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("not a whole gzip stream");
  return out;
}

}  // namespace orvane::shell
