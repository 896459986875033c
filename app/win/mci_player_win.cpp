#include <windows.h>
// mmsystem.h needs windows.h first.
#include <mmsystem.h>
#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <system_error>
#include <utility>

#include "app/win/hidden_window.h"
#include "app/win/mci_player.h"
#include "support/text/wide_text.h"

namespace lanling::win {
namespace {

constexpr UINT kRequestsMessage = WM_APP + 20;
constexpr UINT kStopMessage = WM_APP + 21;
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollMs = 100;

void Log(const char* what, const std::wstring& file, MCIERROR error = 0) {
  const long long at = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // The wall-clock time lets a script match a line with a payment's delivery.
  if (error != 0) {
    std::fprintf(stderr, "lanling: player: %s %s (MCI error %lu) at %lld\n", what,
                 GbkFromWide(file).c_str(), static_cast<unsigned long>(error), at);
  } else {
    std::fprintf(stderr, "lanling: player: %s %s at %lld\n", what, GbkFromWide(file).c_str(), at);
  }
  std::fflush(stderr);
}

MCIERROR Send(const std::wstring& command, HWND notify = nullptr) {
  return mciSendStringW(command.c_str(), nullptr, 0, notify);
}

std::wstring Mode(const std::wstring& alias) {
  wchar_t mode[64] = {};
  if (mciSendStringW((L"status " + alias + L" mode").c_str(), mode, 64, nullptr) != 0) return {};
  return mode;
}

// The clip's length; the device counts in milliseconds unless told otherwise.
std::chrono::milliseconds Length(const std::wstring& alias) {
  wchar_t length[32] = {};
  if (mciSendStringW((L"status " + alias + L" length").c_str(), length, 32, nullptr) != 0) {
    return {};
  }
  return std::chrono::milliseconds(std::wcstoll(length, nullptr, 10));
}

}  // namespace

MciPlayer::MciPlayer() {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    failed_ = true;
  }
}

MciPlayer::~MciPlayer() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    if (window_ != nullptr) PostMessageW(window_, kStopMessage, 0, 0);
  }
  if (thread_.joinable()) thread_.join();
}

void MciPlayer::PlayFile(const std::filesystem::path& path, std::function<void()> finished) {
  {
    const std::lock_guard lock(mutex_);
    if (!failed_ && !stopping_) {
      requests_.push_back({path, std::move(finished)});
      if (window_ != nullptr && requests_.size() == 1) {
        PostMessageW(window_, kRequestsMessage, 0, 0);
      }
      return;
    }
  }
  // Nothing will play it: the announcement queue must not wait for it.
  finished();
}

LRESULT CALLBACK MciPlayer::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* player = static_cast<MciPlayer*>(HiddenWindowOwner(hwnd));
  if (player == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case kRequestsMessage:
      player->TakeRequests();
      return 0;
    case MM_MCINOTIFY:
      player->Ended(wparam, static_cast<unsigned>(lparam));
      return 0;
    case WM_TIMER:
      player->Poll();
      return 0;
    case kStopMessage:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

void MciPlayer::Run() {
  // The device plays through DirectShow, a COM client on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HWND window = MakeHiddenWindow(L"LanlingMciPlayer", WindowProc, this, true);
  {
    const std::lock_guard lock(mutex_);
    if (window == nullptr) failed_ = true;
  }
  if (window == nullptr) {
    std::fprintf(stderr, "lanling: player: no window for the device's notices\n");
    EndAll();
    if (SUCCEEDED(com)) CoUninitialize();
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    window_ = window;
    if (stopping_) PostMessageW(window, kStopMessage, 0, 0);
    if (!requests_.empty()) PostMessageW(window, kRequestsMessage, 0, 0);
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  if (has_playing_) Log("cut off", playing_.file);
  CloseCurrent();
  {
    const std::lock_guard lock(mutex_);
    window_ = nullptr;
  }
  EndAll();
  DestroyWindow(window);
  if (SUCCEEDED(com)) CoUninitialize();
}

void MciPlayer::EndAll() {
  std::vector<Request> left;
  {
    const std::lock_guard lock(mutex_);
    left.swap(requests_);
  }
  for (Request& request : left) request.finished();
}

void MciPlayer::TakeRequests() {
  std::vector<Request> taken;
  {
    const std::lock_guard lock(mutex_);
    taken.swap(requests_);
  }
  for (Request& request : taken) Open(std::move(request));
}

void MciPlayer::Open(Request request) {
  CloseCurrent();
  const std::wstring file = request.path.wstring();
  const std::wstring alias = L"lanling" + std::to_wstring(++serial_);
  if (const MCIERROR error = Send(L"open \"" + file + L"\" type mpegvideo alias " + alias);
      error != 0) {
    Log("cannot open", file, error);
    request.finished();
    return;
  }
  if (const MCIERROR error = Send(L"play " + alias + L" notify", window_); error != 0) {
    Log("cannot play", file, error);
    Send(L"close " + alias);
    request.finished();
    return;
  }
  Log("playing", file);
  playing_ = {alias,
              mciGetDeviceIDW(alias.c_str()),
              file,
              std::move(request.finished),
              std::chrono::steady_clock::now(),
              Length(alias)};
  has_playing_ = true;
  SetTimer(window_, kPollTimer, kPollMs, nullptr);
}

void MciPlayer::Poll() {
  if (!has_playing_) {
    KillTimer(window_, kPollTimer);
    return;
  }
  // Wine's device sends no notice at the natural end: it stops and rewinds, and it does so once
  // the last samples are handed to the sound system, before they are heard. The end is taken
  // when the device has stopped and the clip's length has passed since it started; closing
  // earlier would cut off its last words.
  if (Mode(playing_.alias) != L"stopped") return;
  if (std::chrono::steady_clock::now() < playing_.started + playing_.length) return;
  Log("ended", playing_.file);
  CloseCurrent();
  KillTimer(window_, kPollTimer);
}

void MciPlayer::Ended(unsigned long long flags, unsigned device) {
  // Stopping or closing a device sends "aborted" or "superseded": that end was handled by
  // whoever closed it. A closed device's number goes to the next file, so a late notice of the
  // old one is checked against what the device says now.
  if ((flags & (MCI_NOTIFY_SUCCESSFUL | MCI_NOTIFY_FAILURE)) == 0) return;
  if (has_playing_ && device == playing_.device) Poll();
}

void MciPlayer::CloseCurrent() {
  if (!has_playing_) return;
  has_playing_ = false;
  Send(L"close " + playing_.alias);
  std::function<void()> finished = std::move(playing_.finished);
  playing_ = {};
  finished();
}

}  // namespace lanling::win
