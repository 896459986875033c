// What a null sound sink played, heard the way the shop owner hears it: a private sound server
// with a null sink, a recorder on the sink's monitor, and the loudness envelope that tells
// whether a clip came out whole and where.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/testing/wait_until.h"

namespace lanling::testing {

inline constexpr int kRecordRate = 44100;
// The null sink the sound server loads; its monitor is what the recorder hears.
inline constexpr const char* kNullSink = "null";
inline constexpr std::chrono::milliseconds kEnvelopeWindow{50};

// Runs `command` through the shell and returns what it printed.
inline std::string Shell(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    std::size_t read = 0;
    while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
    pclose(pipe);
  }
  return output;
}

// The argument vector of a private sound server with one null sink.
inline std::vector<std::string> SoundServerCommand() {
  return {"pulseaudio",
          "--daemonize=no",
          "--exit-idle-time=-1",
          "--disallow-exit",
          "-n",
          "--load=module-null-sink",
          "--load=module-native-protocol-unix"};
}

// Whether the sound server of this process's XDG_RUNTIME_DIR answers.
inline bool SoundServerReady() {
  return Shell("pactl info").find("Server Name") != std::string::npos;
}

// Whether the null sink has a playback stream connected.
inline bool SinkHasStream() { return !Shell("pactl list short sink-inputs").empty(); }

// Whether a playback stream has asked to be played (it is not corked): from here on, a player
// whose clock runs on its own counts the time as played.
inline bool SinkStreamStarted() {
  return Shell("pactl list sink-inputs").find("Corked: no") != std::string::npos;
}

// Holds or releases the null sink: held, it plays nothing and its streams wait.
inline void SuspendSink(bool suspended) {
  Shell(std::string("pactl suspend-sink ") + kNullSink + (suspended ? " 1" : " 0"));
}

// Records the null sink's monitor (mono, 16 bits, kRecordRate) from Start until the object goes,
// stamping each piece with the moment it arrived.
class MonitorRecorder final {
 public:
  MonitorRecorder() = default;
  MonitorRecorder(const MonitorRecorder&) = delete;
  MonitorRecorder& operator=(const MonitorRecorder&) = delete;
  ~MonitorRecorder() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  // `latency_ms` 0 asks for nothing, like most recorders: the sink then renders far ahead, as a
  // sound card's does when nothing asks it to hurry.
  bool Start(int latency_ms = 0) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      const std::string device = std::string("--device=") + kNullSink + ".monitor";
      const std::string rate = "--rate=" + std::to_string(kRecordRate);
      const std::string latency = "--latency-msec=" + std::to_string(latency_ms);
      execlp("parec", "parec", device.c_str(), "--format=s16le", "--channels=1", rate.c_str(),
             latency_ms > 0 ? latency.c_str() : static_cast<char*>(nullptr),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return false;
    }
    reader_ = std::thread([this, fd = fds[0]] { Read(fd); });
    return true;
  }

  [[nodiscard]] std::vector<std::int16_t> Samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
  }
  [[nodiscard]] std::size_t Size() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
  }
  // When the sample at `index` arrived, or nothing when it has not yet.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> ArrivalOf(
      std::size_t index) const {
    std::lock_guard lock(mutex_);
    const auto piece = std::upper_bound(pieces_.begin(), pieces_.end(), index,
                                        [](std::size_t i, const Piece& p) { return i < p.end; });
    if (piece == pieces_.end()) return std::nullopt;
    // The piece's last sample arrived with it; those before it were played that much earlier.
    const auto early = std::chrono::microseconds(static_cast<std::int64_t>(piece->end - 1 - index) *
                                                 1'000'000 / kRecordRate);
    return piece->arrived - early;
  }
  // Waits until `more` samples beyond `from` were recorded.
  bool WaitForSamples(std::size_t from, std::size_t more) const {
    return WaitUntil([&] { return Size() >= from + more; }, std::chrono::seconds(60),
                     std::chrono::milliseconds(20));
  }

 private:
  struct Piece {
    std::size_t end;  // one past its last sample
    std::chrono::steady_clock::time_point arrived;
  };

  void Read(int fd) {
    char buffer[4096];
    std::string odd;
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      const auto now = std::chrono::steady_clock::now();
      odd.append(buffer, static_cast<std::size_t>(got));
      const std::size_t whole = odd.size() / 2;
      std::lock_guard lock(mutex_);
      const std::size_t start = samples_.size();
      samples_.resize(start + whole);
      std::memcpy(samples_.data() + start, odd.data(), whole * 2);
      odd.erase(0, whole * 2);
      if (whole > 0) pieces_.push_back({samples_.size(), now});
    }
    close(fd);
  }

  pid_t pid_ = -1;
  mutable std::mutex mutex_;
  std::vector<std::int16_t> samples_;
  std::vector<Piece> pieces_;
  std::thread reader_;
};

struct Pcm {
  int rate = 0;
  std::vector<std::int16_t> samples;
};

// A mono 16-bit WAV file (as espeak-ng writes them); empty when it is not one.
inline Pcm ReadWav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return {};
  Pcm pcm;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::size_t size = u32(at + 4);
    if (id == "fmt " && at + 16 <= bytes.size()) pcm.rate = static_cast<int>(u32(at + 12));
    if (id == "data") {
      const std::size_t count = std::min(size, bytes.size() - at - 8) / 2;
      pcm.samples.resize(count);
      std::memcpy(pcm.samples.data(), bytes.data() + at + 8, count * 2);
      return pcm;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

// Loudness (RMS) of windows of kEnvelopeWindow, one every `hop` (a window apart by default).
inline std::vector<double> Envelope(const std::vector<std::int16_t>& samples, int rate,
                                    std::chrono::milliseconds hop = kEnvelopeWindow) {
  const auto per_ms = static_cast<std::size_t>(rate) / 1000;
  const std::size_t window = per_ms * static_cast<std::size_t>(kEnvelopeWindow.count());
  const std::size_t step = per_ms * static_cast<std::size_t>(hop.count());
  std::vector<double> envelope;
  for (std::size_t at = 0; at + window <= samples.size(); at += step) {
    double sum = 0;
    for (std::size_t i = at; i < at + window; ++i) {
      const auto v = static_cast<double>(samples[i]);
      sum += v * v;
    }
    envelope.push_back(std::sqrt(sum / static_cast<double>(window)));
  }
  return envelope;
}

// The envelope from its first audible window to its last: the quiet at either end of a clip may
// be filled by the next one.
inline std::vector<double> AudibleSpan(const std::vector<double>& envelope) {
  if (envelope.empty()) return {};
  const double peak = *std::max_element(envelope.begin(), envelope.end());
  const auto loud = [&](double v) { return v > peak / 10; };
  const auto first = std::find_if(envelope.begin(), envelope.end(), loud);
  const auto last = std::find_if(envelope.rbegin(), envelope.rend(), loud).base();
  return first < last ? std::vector<double>(first, last) : std::vector<double>{};
}

// Where in a recording a clip was heard: the offset where the recording's loudness follows the
// clip's best, how closely, and how many of the clip's audible windows came out far too quiet
// (a lost start shows here).
struct Hearing {
  std::size_t offset = 0;  // in recording windows
  double correlation = -1;
  int audible_windows = 0;
  int missing_windows = 0;
};

// The recording's envelope is taken with a finer hop than the clip's, `steps` hops a window,
// so that the clip can be placed to within a hop.
inline Hearing FindClip(const std::vector<double>& recording, const std::vector<double>& clip,
                        std::size_t steps, std::size_t from) {
  Hearing best;
  const std::size_t n = clip.size();
  if (n == 0) return best;
  const auto at = [&](std::size_t offset, std::size_t k) { return recording[offset + k * steps]; };
  double clip_mean = 0;
  for (const double v : clip) clip_mean += v;
  clip_mean /= static_cast<double>(n);
  for (std::size_t offset = from; offset + (n - 1) * steps < recording.size(); ++offset) {
    double mean = 0;
    for (std::size_t k = 0; k < n; ++k) mean += at(offset, k);
    mean /= static_cast<double>(n);
    double ab = 0;
    double aa = 0;
    double bb = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const double x = at(offset, k) - mean;
      const double y = clip[k] - clip_mean;
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
    const double correlation = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : -1;
    if (correlation > best.correlation) {
      best.correlation = correlation;
      best.offset = offset;
    }
  }
  // The level the sink played the clip at, fitted over the whole clip.
  double cross = 0;
  double own = 0;
  for (std::size_t k = 0; k < n && best.offset + k * steps < recording.size(); ++k) {
    cross += at(best.offset, k) * clip[k];
    own += clip[k] * clip[k];
  }
  const double gain = own > 0 ? cross / own : 0;
  const double peak = *std::max_element(clip.begin(), clip.end());
  for (std::size_t k = 0; k < n && best.offset + k * steps < recording.size(); ++k) {
    if (clip[k] <= peak / 10) continue;
    ++best.audible_windows;
    if (at(best.offset, k) < gain * clip[k] / 4) ++best.missing_windows;
  }
  return best;
}

}  // namespace lanling::testing
