#pragma once
// The four short commands: on the main thread, without arguments.
#include <string_view>

#include "commands/shell_services.hpp"
#include "qc_engine/json.hpp"
#include "session.hpp"

namespace moravel_qc {

bool cancel_scan(SharedSession& shared);
void cancel_playback_preparation(SharedSession& shared);
bool update_channel_ready(const qc_engine::Json& component_settings);
void open_ffmpeg_install_help(ShellServices& shell, ShellServices::Opened done);

// The maker's page from which the application is downloaded.
inline constexpr std::string_view kDownloadPageAddress = "https://tarnwell.example/moravel-qc/";

// True when every character is Unicode white space (an empty text too). Invalid UTF-8 is not.
bool is_blank(std::string_view utf8);

}  // namespace moravel_qc
