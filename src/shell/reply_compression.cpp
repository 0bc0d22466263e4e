#include "shell/reply_compression.h"

#include <tbb/parallel_for.h>
#include <zlib.h>

#include <stdexcept>

namespace orvane::shell {

namespace {

constexpr int kGzipWindow = 15 + 16;  // the largest window, with a gzip header

std::string gzip(std::string_view piece) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("cannot start compressing an answer");
  std::string out(deflateBound(&z, static_cast<uLong>(piece.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
  z.avail_in = static_cast<uInt>(piece.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("cannot compress an answer");
  return out;
}

}  // namespace

std::vector<std::shared_ptr<const std::string>> gzip_pieces(std::string_view text, std::size_t piece_size) {
  const std::size_t count = text.empty() ? 1 : (text.size() + piece_size - 1) / piece_size;
  std::vector<std::shared_ptr<const std::string>> pieces(count);
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) {
    pieces[i] = std::make_shared<const std::string>(gzip(text.substr(i * piece_size, piece_size)));
  });
  return pieces;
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
