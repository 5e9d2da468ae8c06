#pragma once
// What the commands need from the window system. The GTK layer implements it; tests fake it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qc_engine/json.hpp"
#include "qc_engine/result.hpp"

namespace moravel_qc {

struct FileDialog {
  std::string title;
  std::string filter_name;
  std::vector<std::string> extensions;  // without dots
  std::optional<std::string> default_name;
};

class ShellServices {
 public:
  virtual ~ShellServices() = default;

  // Native dialogs, awaited on the calling worker thread: a path, none when cancelled, or the
  // dialog facility's text when the chosen location is not a file path.
  virtual qc_engine::Result<std::optional<std::string>> choose_file_to_open(const FileDialog& dialog) = 0;
  virtual qc_engine::Result<std::optional<std::string>> choose_file_to_save(const FileDialog& dialog) = 0;

  // A message box shown without blocking; its answer is ignored.
  virtual void show_message(const std::string& title, const std::string& text) = 0;

  // The default browser. done runs once, on the main thread and maybe after open_url returned,
  // with the opener's answer; a failure carries the opener's own text, also when the opener
  // learns of it only after handing the address over.
  using Opened = std::function<void(qc_engine::Status)>;
  virtual void open_url(const std::string& url, Opened done) = 0;

  // An event with a null payload to the window labelled "main".
  virtual qc_engine::Status emit_to_main(const std::string& event) = 0;

  // Hands one progress message to the page. Never waits; false when the page side of the
  // channel is gone. Callable from any thread.
  virtual bool send_progress(uint64_t channel, uint64_t index, const std::string& json_text) = 0;

  // The manifest's version ("0.4.0") and its component settings (the object holding "updater").
  virtual std::string app_version() = 0;
  virtual qc_engine::Json component_settings() = 0;
};

}  // namespace moravel_qc
