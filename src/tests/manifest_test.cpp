/*
 * Tests build_manifest, which turns the embedded page files, a PNG window icon and a media origin
 * into a manifest with fixed package, window, policy and updater settings. They also test the
 * page-file lookup and Brotli unpacking that serve pages out of that manifest. Each test builds
 * from one compressed index page and an icon read from the source tree. build_manifest returns a
 * result whose error() holds the refusal text.
 */
#include "manifest/manifest.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "commands/dispatcher.hpp"

namespace moravel_qc {
namespace {

// "hello, page", Brotli-compressed.
constexpr uint8_t kHelloBrotli[] = {0x0f, 0x05, 0x80, 0x68, 0x65, 0x6c, 0x6c, 0x6f,
                                    0x2c, 0x20, 0x70, 0x61, 0x67, 0x65, 0x03};

// Copies the icon's raw bytes; if the file cannot be opened the iterators meet at once and the
// vector comes back empty rather than throwing.
std::vector<uint8_t> icon_png() {
  std::ifstream in(QC_SOURCE_DIR "/icons/32x32.png", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A single entry giving path, content type and compressed bytes; an "/index.html" entry is what
// build_manifest needs, since the empty list below is refused.
std::vector<EmbeddedFile> page_files() { return {{"/index.html", "text/html; charset=utf-8", kHelloBrotli}}; }

TEST(Manifest, HoldsTheFixedSettings) {
  const auto icon = icon_png();
  // The third argument is the media origin; it reappears as the last media-src source in the
  // policy checked below.
  auto manifest = build_manifest(page_files(), icon, "http://127.0.0.1:4711");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->package.version, "0.4.0");
  EXPECT_EQ(manifest->package.product_name, "Moravel QC");
  EXPECT_EQ(manifest->window.label, "main");
  EXPECT_EQ(manifest->window.title, "Moravel QC");
  EXPECT_EQ(std::pair(manifest->window.width, manifest->window.height), std::pair(1080, 800));
  EXPECT_EQ(std::pair(manifest->window.min_width, manifest->window.min_height), std::pair(560, 420));
  EXPECT_EQ(manifest->policy,
            "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; img-src 'self' data:; "
            "media-src 'self' qc-media: http://qc-media.localhost http://127.0.0.1:4711; object-src 'none'; "
            "base-uri 'none'");
  // 4096 bytes is 32 × 32 pixels at four bytes each, so the icon is stored decoded as RGBA rather
  // than as PNG.
  EXPECT_EQ(manifest->window_icon_rgba.size(), 4096u);
  EXPECT_EQ(manifest->window_icon_rgba[3], 0u);                         // a transparent corner
  // Pixel (16, 16) is pixel 16 * 32 + 16 = 528, whose four bytes start at 2112; adding 3 reaches
  // its alpha byte at 2115.
  EXPECT_EQ(manifest->window_icon_rgba[(16 * 32 + 16) * 4 + 3], 255u);  // an opaque middle
  const auto& updater = manifest->component_settings["updater"];
  EXPECT_EQ(updater["requireSignedVersion"], true);
  EXPECT_EQ(updater["windows"]["installMode"], "passive");
  // Only the endpoint's ending is fixed here, so the host part of the update address is not pinned
  // by this test.
  EXPECT_TRUE(updater["endpoints"][0].get<std::string>().ends_with("/qc/latest.json"));
  // The shipped key is blank, so updates stay off.
  EXPECT_FALSE(update_channel_ready(manifest->component_settings));
}

TEST(Manifest, RefusesPagesWithoutIndexAndIconsThatAreNot32) {
  // With no page files there is no index, so this is refused even with a valid icon.
  EXPECT_FALSE(build_manifest({}, icon_png(), ""));
  std::ifstream in(QC_SOURCE_DIR "/icons/128x128.png", std::ios::binary);
  const std::vector<uint8_t> big{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto refused = build_manifest(page_files(), big, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The window icon is not 32 × 32 pixels.");
  // The compressed page bytes are not a PNG at all, and an icon that does not decode is refused as
  // well.
  EXPECT_FALSE(build_manifest(page_files(), std::span<const uint8_t>(kHelloBrotli), ""));
}

TEST(PageFiles, FoundByPathAndUnpacked) {
  auto manifest = build_manifest(page_files(), icon_png(), "");
  ASSERT_TRUE(manifest);
  // "/" and "/index.html" both resolve to the same entry, so the root path serves the index page.
  for (const char* path : {"/", "/index.html"}) {
    const EmbeddedFile* file = find_page_file(*manifest, path);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(brotli_decompress(file->brotli).value(), "hello, page");
  }
  EXPECT_EQ(find_page_file(*manifest, "/missing.js"), nullptr);
  // Only the first four bytes of the compressed page: decoding must fail with the damaged-page
  // text instead of returning a shortened page.
  const uint8_t truncated[] = {0x0f, 0x05, 0x80, 0x68};
  EXPECT_EQ(brotli_decompress(truncated).error(), "A page file is damaged (Brotli data does not decode).");
}

}  // namespace
}  // namespace moravel_qc
