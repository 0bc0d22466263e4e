/*
 * Answers request paths from a table of Brotli-compressed assets. The constructor indexes the
 * table by path; resolve strips the query, tries the path and then its fallbacks in order, and
 * hands the first match to load, which decompresses it and adds the content type.
 */
#include "shell/asset_resolver.h"

#include <brotli/decode.h>

#include "core/log.h"

namespace orvane::shell {

namespace {
constexpr std::string_view kTarget = "orvan_lib::assets";

std::string_view strip_query(std::string_view path) {
  // Cuts at whichever mark comes first: "/app.js?v=2#top" becomes "/app.js".
  auto cut = path.find_first_of("?#");
  return cut == std::string_view::npos ? path : path.substr(0, cut);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
}  // namespace

// Suffixes are compared with case, so ".PNG" gets the generic type at the end.
std::string mime_type_for(std::string_view path) {
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js") || ends_with(path, ".mjs")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".png")) return "image/png";
  if (ends_with(path, ".json")) return "application/json";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (ends_with(path, ".woff2")) return "font/woff2";
  if (ends_with(path, ".ico")) return "image/x-icon";
  return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size,
                                             std::size_t raw_size) {
  std::string out(raw_size, '\0');
  // Goes in as the room available and comes back as the bytes written. Longer output fails in the
  // decoder and shorter output fails the size comparison, so raw_size must be exact.
  std::size_t decoded = raw_size;
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
  if (BrotliDecoderDecompress(size, data, &decoded, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != raw_size)
    return std::nullopt;
  return out;
}

AssetResolver::AssetResolver(std::span<const EmbeddedAsset> assets) {
  // The map holds views and pointers into the table, so the table must outlive the resolver. For a
  // repeated path the first entry stays.
  for (const auto& a : assets) by_path_.emplace(a.path, &a);
}

const EmbeddedAsset* AssetResolver::find(std::string_view path) const {
  auto it = by_path_.find(path);
  return it == by_path_.end() ? nullptr : it->second;
}

bool AssetResolver::contains(std::string_view path) const { return find(path) != nullptr; }

std::optional<ResolvedAsset> AssetResolver::load(const EmbeddedAsset& asset) const {
  auto bytes = brotli_decompress(asset.data, asset.size, asset.raw_size);
  if (!bytes) {
    core::log::error(kTarget, "Asset `{}` could not be decompressed", asset.path);
    return std::nullopt;
  }
  return ResolvedAsset{std::string(asset.path), mime_type_for(asset.path), std::move(*bytes)};
}

std::optional<ResolvedAsset> AssetResolver::resolve(std::string_view request_path) const {
  std::string path(strip_query(request_path));
  if (path.empty() || path == "/") path = "/index.html";
  // The first match decides: if its bytes cannot be decompressed, the answer is none and no
  // fallback is tried.
  if (const auto* a = find(path)) return load(*a);

  std::string html = path + ".html";
  core::log::debug(kTarget, "Asset `{}` not found; fallback to {}.html", path, path);
  if (const auto* a = find(html)) return load(*a);

  // One trailing slash is dropped first, so "/help" and "/help/" both lead to "/help/index.html".
  std::string index = (ends_with(path, "/") ? path.substr(0, path.size() - 1) : path) + "/index.html";
  core::log::debug(kTarget, "Asset `{}` not found; fallback to {}/index.html", path, path);
  if (const auto* a = find(index)) return load(*a);

  core::log::debug(kTarget, "Asset `{}` not found; fallback to index.html", path);
  if (const auto* a = find("/index.html")) return load(*a);
  return std::nullopt;
}

}  // namespace orvane::shell
