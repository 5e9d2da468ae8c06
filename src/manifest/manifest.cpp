/*
 * Assembles the fixed application manifest from the embedded page files, the window icon PNG and
 * the media server's origin, and unpacks page files for callers afterwards. build_manifest fills
 * in the policy and updater settings, checks through find_page_file that the window's page is
 * among the files, and decodes the icon into raw RGBA. brotli_decompress turns a stored file's
 * bytes back into its text.
 */
#include "manifest/manifest.hpp"

#include <brotli/decode.h>
#include <png.h>

namespace moravel_qc {

using qc_engine::Json;

std::string content_security_policy(std::string_view media_origin) {
  std::string media = "media-src 'self' qc-media: http://qc-media.localhost";
  if (!media_origin.empty()) media += " " + std::string(media_origin);
  return "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; img-src 'self' data:; " + media +
         "; object-src 'none'; base-uri 'none'";
}

Json updater_settings() {
  return Json{{"updater",
               {{"endpoints", Json::array({"https://releases.tarnwell.example/qc/latest.json"})},
                // Blank: a build without the maker's signing key keeps updates off.
                {"pubkey", ""},
                {"requireSignedVersion", true},
                {"windows", {{"installMode", "passive"}}}}}};
}

namespace {

qc_engine::Result<std::vector<uint8_t>> decode_icon(std::span<const uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
    return qc_engine::fail(std::string("The window icon is not a PNG image: ") + image.message);
  // Set after the header is read, so that the finish call converts whatever the PNG stores into
  // four bytes a pixel.
  image.format = PNG_FORMAT_RGBA;
  if (image.width != 32 || image.height != 32) {
    png_image_free(&image);
    return qc_engine::fail("The window icon is not 32 × 32 pixels.");
  }
  // For 32 × 32 pixels in RGBA this comes to 4096 bytes.
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
    return qc_engine::fail(std::string("The window icon could not be decoded: ") + image.message);
  return rgba;
}

}  // namespace

qc_engine::Result<Manifest> build_manifest(std::vector<EmbeddedFile> files, std::span<const uint8_t> icon_png,
                                           std::string_view media_origin) {
  Manifest manifest;
  manifest.policy = content_security_policy(media_origin);
  manifest.component_settings = updater_settings();
  manifest.files = std::move(files);
  // The page name gains a leading slash to match the stored paths, so the default page is looked
  // up as "/index.html".
  if (!find_page_file(manifest, "/" + manifest.window.page))
    return qc_engine::fail("The page files hold no " + manifest.window.page + ".");
  auto icon = decode_icon(icon_png);
  if (!icon) return icon.failure();
  manifest.window_icon_rgba = std::move(*icon);
  return manifest;
}

const EmbeddedFile* find_page_file(const Manifest& manifest, std::string_view path) {
  // The empty path and "/" both stand for the index. The scan is linear and returns a pointer into
  // manifest.files, which stays valid only while that vector is unchanged.
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& file : manifest.files)
    if (file.path == path) return &file;
  return nullptr;
}

qc_engine::Result<std::string> brotli_decompress(std::span<const uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return qc_engine::fail("Out of memory while unpacking a page file.");
  std::string out;
  size_t available_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each pass decodes into a 64 KiB stack buffer and appends what was written. The loop goes on
  // only while the decoder reports its output full, and stops on success, on an error or when it
  // needs more input.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buffer[65536];
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Truncated input ends with more input needed and fails here. Bytes left after a complete stream
  // keep available_in above zero, so they fail too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0)
    return qc_engine::fail("A page file is damaged (Brotli data does not decode).");
  return out;
}

}  // namespace moravel_qc
