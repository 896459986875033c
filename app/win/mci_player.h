// The media player on the MCI mpegvideo device (MP3 and WAV through the system's codecs).
// PlayFile may be called from any thread and returns at once: the device is driven from a thread
// of its own with its own hidden window for the end-of-play notices, because opening a file can
// keep the sound system busy for a while and neither a worker nor the interface thread may wait.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "payment/media_player.h"

struct HWND__;

namespace lanling::win {

class MciPlayer final : public MediaPlayer {
 public:
  MciPlayer();
  // Cuts the file playing off (its `finished` is called) and ends the player's thread.
  ~MciPlayer() override;
  MciPlayer(const MciPlayer&) = delete;
  MciPlayer& operator=(const MciPlayer&) = delete;

  void PlayFile(const std::filesystem::path& path, std::function<void()> finished) override;

 private:
  struct Request {
    std::filesystem::path path;
    std::function<void()> finished;
  };
  // The file on the device now.
  struct Playing {
    std::wstring alias;
    unsigned device = 0;
    std::wstring file;
    std::function<void()> finished;
    std::chrono::steady_clock::time_point started;
    std::chrono::milliseconds length{0};
  };

  static long long __stdcall WindowProc(HWND__* hwnd, unsigned message, unsigned long long wparam,
                                        long long lparam);
  void Run();
  void TakeRequests();
  // Ends every request not taken yet.
  void EndAll();
  void Open(Request request);
  void Ended(unsigned long long flags, unsigned device);
  void Poll();
  void CloseCurrent();

  std::mutex mutex_;
  std::vector<Request> requests_;
  HWND__* window_ = nullptr;  // set by the player's thread once it takes requests
  bool stopping_ = false;
  bool failed_ = false;  // no thread or window: every file ends at once

  // The player's thread only.
  Playing playing_;
  bool has_playing_ = false;
  unsigned long long serial_ = 0;

  std::thread thread_;
};

}  // namespace lanling::win
