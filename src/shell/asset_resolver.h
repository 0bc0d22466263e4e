// Serves the embedded front end: finds a request path in the asset table,
// with the fallbacks that let "/preferences" and unknown paths reach a page,
// and decompresses the stored bytes afresh on every request.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shell/embedded_assets.h"

namespace orvane::shell {

struct ResolvedAsset {
  std::string path;  // the table path that answered
  std::string mime_type;
  std::string bytes;
};

class AssetResolver {
 public:
  explicit AssetResolver(std::span<const EmbeddedAsset> assets);

  // The file for a request path (query and fragment ignored). Falls back to
  // path + ".html", path + "/index.html", then "/index.html"; none only when
  // the table has no main page or its bytes cannot be decompressed.
  std::optional<ResolvedAsset> resolve(std::string_view request_path) const;

  bool contains(std::string_view path) const;

 private:
  std::optional<ResolvedAsset> load(const EmbeddedAsset& asset) const;
  const EmbeddedAsset* find(std::string_view path) const;

  std::unordered_map<std::string_view, const EmbeddedAsset*> by_path_;
};

// The content type of a file by its extension.
std::string mime_type_for(std::string_view path);

// Decompresses Brotli bytes of a known size; none when they are damaged.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size,
                                             std::size_t raw_size);

}  // namespace orvane::shell
