#pragma once
// The application's fixed configuration: who it is, its one window, the page's policy and
// permissions, the updater settings, the embedded page files and the window icon.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qc_engine/json.hpp"
#include "qc_engine/result.hpp"

namespace moravel_qc {

struct PackageInfo {
  std::string product_name = "Moravel QC";
  std::string version = "0.4.0";
  std::string package_name = "moravel-qc";
  std::string description = "Moravel QC";
  std::string authors = "Tarnwell LLC";
  std::string identifier = "com.tarnwell.moravel-qc";
};

struct WindowSettings {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "Moravel QC";
  int width = 1080;
  int height = 800;
  int min_width = 560;
  int min_height = 420;
};

// One page file, Brotli-compressed as the build stored it.
struct EmbeddedFile {
  std::string_view path;  // "/index.html"
  std::string_view mime;
  std::span<const uint8_t> brotli;
};

// The shell functions the page may call, by the bridge's message kinds.
inline constexpr std::string_view kGrantedShellFunctions[] = {
    "appVersion", "listen", "unlisten", "restart", "resourceClose", "updaterCheck", "updaterInstall",
};

// The page's own origin: one fixed secure custom scheme, so local storage keeps across runs.
inline constexpr std::string_view kPageScheme = "moravel-qc";
inline constexpr std::string_view kPageOrigin = "moravel-qc://app";

struct Manifest {
  PackageInfo package;
  WindowSettings window;
  std::string policy;
  std::string granted_window = "main";  // and only the page's own origin
  qc_engine::Json component_settings;   // {"updater": {...}}
  std::vector<EmbeddedFile> files;
  std::vector<uint8_t> window_icon_rgba;  // 32 × 32, 4 bytes a pixel
  std::string dev_url;                    // set only in a development build
};

// The page policy, with the loopback media server's origin admitted for media.
std::string content_security_policy(std::string_view media_origin);

qc_engine::Json updater_settings();

// Decodes the 32 × 32 icon into RGBA, checks the files, and assembles the rest.
qc_engine::Result<Manifest> build_manifest(std::vector<EmbeddedFile> files, std::span<const uint8_t> icon_png,
                                           std::string_view media_origin);

// The file a page path names ("/" is the index), or none.
const EmbeddedFile* find_page_file(const Manifest& manifest, std::string_view path);

qc_engine::Result<std::string> brotli_decompress(std::span<const uint8_t> compressed);

}  // namespace moravel_qc
