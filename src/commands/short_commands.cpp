/*
 * Short commands act on the shared session or the shell without waiting. Each cancel locks the
 * session and only sets the current operation's flag, leaving the worker to notice it.
 */
#include "commands/short_commands.hpp"

#include "qc_engine/text.hpp"

namespace moravel_qc {

using qc_engine::Json;

namespace {

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_blank(std::string_view utf8) {
  while (!utf8.empty()) {
    const auto step = qc_engine::next_utf8(utf8);
    if (!step.code_point || !is_white_space(*step.code_point)) return false;
    utf8.remove_prefix(step.length);
  }
  return true;
}

bool cancel_scan(SharedSession& shared) {
  const auto session = shared.lock();
  const auto& op = session->operation;
  // Scan and Identify share this cancel, so one page command stops whichever of them is running;
  // false means neither was.
  if (!op || (op->kind != Operation::Kind::Scan && op->kind != Operation::Kind::Identify)) return false;
  op->cancel->store(true);
  return true;
}

void cancel_playback_preparation(SharedSession& shared) {
  const auto session = shared.lock();
  const auto& op = session->operation;
  // With no playback copy in progress, this does nothing and reports nothing.
  if (op && op->kind == Operation::Kind::Playback) op->cancel->store(true);
}

bool update_channel_ready(const Json& component_settings) {
  if (!component_settings.is_object()) return false;
  const auto updater = component_settings.find("updater");
  if (updater == component_settings.end() || !updater->is_object()) return false;
  const auto key = updater->find("pubkey");
  if (key == updater->end() || !key->is_string()) return false;
  // A key made only of white space counts as absent, just like a missing key or one that is not a
  // string.
  return !is_blank(key->get_ref<const std::string&>());
}

void open_ffmpeg_install_help(ShellServices& shell, ShellServices::Opened done) {
  shell.open_url(std::string(kDownloadPageAddress) + "#install-ffmpeg", std::move(done));
}

}  // namespace moravel_qc
