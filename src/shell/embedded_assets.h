// The front end's files compiled into the executable, Brotli-compressed, and
// the page channel script the shell runs before every page. Both come from a
// source file generated at build time from ui/dist.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace orvane::shell {

struct EmbeddedAsset {
  std::string_view path;  // request path, e.g. "/index.html"
  const unsigned char* data;
  std::size_t size;      // compressed size
  std::size_t raw_size;  // decompressed size
};

std::span<const EmbeddedAsset> embedded_assets();
// ui/src/lib/shell/channel.js, as text.
std::string_view channel_script();

}  // namespace orvane::shell
