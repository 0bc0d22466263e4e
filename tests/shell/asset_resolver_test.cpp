/*
 * Packs small texts with Brotli into a table and checks which entry a request path resolves to,
 * with which MIME type and bytes. The same resolver then runs over the table embedded in the
 * program, whose unpacked bytes are compared with the front end's build directory where those
 * files exist.
 */
#include "shell/asset_resolver.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "support/temp_dir.h"

using namespace orvane::shell;
namespace fs = std::filesystem;

namespace {

// A small table built the way the generator builds the embedded one.
struct Table {
  // The assets point into these strings, so they must not move as more are added. A deque's
  // push_back leaves its elements in place; a growing vector would move them, and short strings
  // keep their bytes inside themselves.
  std::deque<std::string> packed;
  std::vector<EmbeddedAsset> assets;
  void add(std::string_view path, const std::string& raw) {
    // Goes in as the room available and comes back as the compressed length, which is why the
    // buffer is cut to it afterwards.
    std::size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
    std::string out(size, '\0');
    BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                          reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    packed.push_back(std::move(out));
    const auto& p = packed.back();
    assets.push_back({path, reinterpret_cast<const unsigned char*>(p.data()), p.size(), raw.size()});
  }
};

Table sample() {
  Table t;
  t.add("/index.html", "<html>main</html>");
  t.add("/preferences.html", "<html>preferences</html>");
  t.add("/assets/main-abc.js", "console.log('main')");
  t.add("/docs/index.html", "<html>docs</html>");
  // The explicit length of 10 keeps the two trailing NUL bytes, which a plain literal would lose.
  t.add("/favicon.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
  return t;
}

}  // namespace

TEST(AssetResolver, PathsAndFallbacks) {
  auto t = sample();
  AssetResolver r(t.assets);
  // Query and fragment are ignored, a name may stand for its .html file or its folder's index, and
  // what matches nothing gets the main page.
  struct Case {
    std::string request, path, mime;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/preferences", "/preferences.html", "text/html"},
      {"/preferences?page=colors", "/preferences.html", "text/html"},
      {"/assets/main-abc.js", "/assets/main-abc.js", "text/javascript"},
      {"/assets/main-abc.js#x", "/assets/main-abc.js", "text/javascript"},
      {"/assets/old-hash.js", "/index.html", "text/html"},
      {"/Preferences", "/index.html", "text/html"},  // case matters
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/favicon.png", "/favicon.png", "image/png"},
      {"/../etc/passwd", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto a = r.resolve(c.request);
    ASSERT_TRUE(a) << c.request;
    EXPECT_EQ(a->path, c.path) << c.request;
    EXPECT_EQ(a->mime_type, c.mime) << c.request;
  }
  EXPECT_EQ(r.resolve("/favicon.png")->bytes, std::string("\x89PNG\r\n\x1a\n\0\0", 10));
}

TEST(AssetResolver, DamagedBytesAndAnEmptyTableGiveNothing) {
  Table t;
  t.add("/index.html", "<html>main</html>");
  // A damaged entry gives no result at all, neither part of the page nor a fallback.
  t.assets[0].size = 3;  // truncated
  EXPECT_FALSE(AssetResolver(t.assets).resolve("/"));
  t.assets[0].raw_size = 1;
  EXPECT_FALSE(AssetResolver(t.assets).resolve("/"));
  EXPECT_FALSE(AssetResolver({}).resolve("/index.html"));
}

TEST(AssetResolver, EmbeddedFrontEndMatchesItsBuild) {
  AssetResolver r(embedded_assets());
  ASSERT_TRUE(r.contains("/index.html"));
  ASSERT_TRUE(r.contains("/preferences.html"));
  ASSERT_TRUE(r.contains("/favicon.png"));
  fs::path dist = fs::path(ORV_SOURCE_DIR) / "ui" / "dist";
  // Files absent from the build directory are skipped, so this count keeps the test from passing
  // without one comparison.
  std::size_t compared = 0;
  for (const auto& asset : embedded_assets()) {
    auto first = r.resolve(asset.path);
    auto second = r.resolve(asset.path);
    ASSERT_TRUE(first && second) << asset.path;
    EXPECT_EQ(first->bytes, second->bytes);
    EXPECT_EQ(first->bytes.size(), asset.raw_size);
    // The design-time substitute for the bridge is never part of a build.
    EXPECT_EQ(first->bytes.find("development bridge substitute"), std::string::npos) << asset.path;
    // The leading slash has to go: joining an absolute path would replace dist instead of
    // extending it.
    fs::path file = dist / fs::path(std::string(asset.path.substr(1)));
    if (fs::exists(file)) {
      EXPECT_EQ(first->bytes, orvane::test::read_file(file)) << asset.path;
      ++compared;
    }
  }
  EXPECT_GT(compared, 0u);
  EXPECT_NE(channel_script().find("function installOrvaneChannel"), std::string_view::npos);
}
