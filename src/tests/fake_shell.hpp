#pragma once
// A shell that records what the commands ask of it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"

namespace moravel_qc::test {

class FakeShell : public ShellServices {
 public:
  struct Sent {
    uint64_t channel;
    uint64_t index;
    std::string text;
    bool operator==(const Sent&) const = default;
  };

  qc_engine::Result<std::optional<std::string>> choose_file_to_open(const FileDialog& dialog) override {
    std::lock_guard lock(mutex);
    dialogs.push_back(dialog);
    return open_answer;
  }
  qc_engine::Result<std::optional<std::string>> choose_file_to_save(const FileDialog& dialog) override {
    std::lock_guard lock(mutex);
    dialogs.push_back(dialog);
    return save_answer;
  }
  void show_message(const std::string& title, const std::string& text) override {
    std::lock_guard lock(mutex);
    messages.push_back(title + "|" + text);
  }
  void open_url(const std::string& url, Opened done) override {
    qc_engine::Status answer = qc_engine::success();
    {
      std::lock_guard lock(mutex);
      opened_urls.push_back(url);
      if (url_error) answer = qc_engine::fail(*url_error);
      if (urls_answer_later) {
        unanswered_urls.push_back([done = std::move(done), answer] { done(answer); });
        return;
      }
    }
    done(answer);
  }
  // Gives the opens held back by urls_answer_later their answers, as a launcher does once the
  // address has been handed over.
  void answer_urls() {
    std::vector<std::function<void()>> answers;
    {
      std::lock_guard lock(mutex);
      answers.swap(unanswered_urls);
    }
    for (auto& answer : answers) answer();
  }
  qc_engine::Status emit_to_main(const std::string& event) override {
    std::lock_guard lock(mutex);
    events.push_back(event);
    if (event_error) return qc_engine::fail(*event_error);
    return qc_engine::success();
  }
  bool send_progress(uint64_t channel, uint64_t index, const std::string& text) override {
    std::function<void(const std::string&)> hook;
    bool gone = false;
    {
      std::lock_guard lock(mutex);
      sent.push_back({channel, index, text});
      hook = on_send;
      gone = page_gone;
    }
    if (hook) hook(text);
    return !gone;
  }
  std::string app_version() override { return "0.4.0"; }
  qc_engine::Json component_settings() override {
    std::lock_guard lock(mutex);
    return settings;
  }

  std::mutex mutex;
  std::vector<std::string> messages;
  std::vector<std::string> opened_urls;
  std::vector<std::string> events;
  std::vector<Sent> sent;
  std::optional<std::string> url_error;
  bool urls_answer_later = false;
  std::vector<std::function<void()>> unanswered_urls;
  std::optional<std::string> event_error;
  bool page_gone = false;
  // What the dialogs answer (none: cancelled), and the dialogs shown.
  qc_engine::Result<std::optional<std::string>> open_answer = std::optional<std::string>{};
  qc_engine::Result<std::optional<std::string>> save_answer = std::optional<std::string>{};
  std::vector<FileDialog> dialogs;
  // Runs after each progress message is recorded, outside the lock.
  std::function<void(const std::string& text)> on_send;
  qc_engine::Json settings = qc_engine::Json::object();
};

// Collects the replies of one call, from whichever thread sends them.
class ReplyBox {
 public:
  Responder responder() {
    return [this](Reply reply) {
      std::lock_guard lock(mutex_);
      replies_.push_back(std::move(reply));
      arrived_.notify_all();
    };
  }
  // The first reply, waiting up to five seconds for it.
  std::optional<Reply> wait() {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(5), [this] { return !replies_.empty(); });
    if (replies_.empty()) return std::nullopt;
    return replies_.front();
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return replies_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Reply> replies_;
};

}  // namespace moravel_qc::test
