#pragma once
// A scripted EBU R 128 meter state that records what the loudness meter hands it.
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "qc_engine/scan/loudness.hpp"

namespace qc_test {

struct FakeMeterScript {
  // What the fake answers.
  bool refuse_create = false;
  bool refuse_map = false;
  int refuse_add_from_call = -1;  // 0-based add_frames call that fails first; -1 never
  std::optional<double> global = -23.0;
  std::vector<std::optional<double>> peaks;  // per channel; missing entries give 0
  std::function<void(int call)> on_add;      // runs inside every add_frames call

  // What the meter did.
  int creates = 0;
  unsigned channels = 0;
  uint32_t rate = 0;
  std::optional<qc_engine::scan::audio::loudness::Mode> mode;
  std::optional<std::vector<qc_engine::scan::audio::loudness::Designation>> map;
  std::vector<size_t> add_calls;  // frames per add_frames call
  std::vector<double> samples;    // everything added, in order
  int global_calls = 0;
};

class FakeMeter final : public qc_engine::scan::audio::loudness::Backend {
 public:
  explicit FakeMeter(std::shared_ptr<FakeMeterScript> script) : s_(std::move(script)) {}
  bool set_channel_map(std::span<const qc_engine::scan::audio::loudness::Designation> map) override {
    s_->map.emplace(map.begin(), map.end());
    return !s_->refuse_map;
  }
  bool add_frames(std::span<const double> samples, size_t frames) override {
    const int call = int(s_->add_calls.size());
    s_->add_calls.push_back(frames);
    if (s_->on_add) s_->on_add(call);
    if (s_->refuse_add_from_call >= 0 && call >= s_->refuse_add_from_call) return false;
    s_->samples.insert(s_->samples.end(), samples.begin(), samples.end());
    return true;
  }
  std::optional<double> global_loudness() override {
    ++s_->global_calls;
    return s_->global;
  }
  std::optional<double> true_peak(unsigned channel) override {
    return channel < s_->peaks.size() ? s_->peaks[channel] : std::optional<double>(0.0);
  }

 private:
  std::shared_ptr<FakeMeterScript> s_;
};

inline qc_engine::scan::audio::loudness::BackendFactory fake_meter(std::shared_ptr<FakeMeterScript> script) {
  return [script](unsigned channels, uint32_t rate, qc_engine::scan::audio::loudness::Mode mode)
             -> std::unique_ptr<qc_engine::scan::audio::loudness::Backend> {
    ++script->creates;
    script->channels = channels;
    script->rate = rate;
    script->mode = mode;
    if (script->refuse_create) return nullptr;
    return std::make_unique<FakeMeter>(script);
  };
}

}  // namespace qc_test
