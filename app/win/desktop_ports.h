// The desktop's services for the program on Windows: the notification-area icon and its menu,
// the Alt hot keys, the browser, the screen and the open-file dialog. Made on the interface
// thread; a hidden window of its own there receives the tray's and the hot keys' messages and
// the work posted from other threads, so no worker waits for the interface thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/platform.h"
#include "ui/window_model.h"

struct HWND__;
struct HICON__;

namespace lanling::win {

// Whether `address` may go to the browser: only the web's own addresses, never a local file or a
// program's handler named by an address from the network.
[[nodiscard]] bool IsWebAddress(std::string_view address);

class DesktopPorts final : public TrayIcon,
                           public HotKeys,
                           public UrlOpener,
                           public ScreenGrabber,
                           public FileChooser {
 public:
  explicit DesktopPorts(WindowLayer& layer);
  ~DesktopPorts() override;
  DesktopPorts(const DesktopPorts&) = delete;
  DesktopPorts& operator=(const DesktopPorts&) = delete;

  void AddTrayIcon(std::string_view tooltip) override;
  void SetTrayTooltip(std::string_view tooltip) override;
  void RemoveTrayIcon() override;
  void PopupMenu() override;
  int RegisterHotKey(int virtual_key) override;
  void OpenUrl(std::string_view address) override;
  std::string GrabScreenPng() override;
  std::optional<std::filesystem::path> ChooseFile(const std::filesystem::path& folder,
                                                  std::string_view title) override;

  // Runs `work` on the interface thread once the loop is back in charge, from any thread.
  void RunLater(std::function<void()> work);

  // The hidden window that receives the tray's and the hot keys' messages.
  [[nodiscard]] HWND__* handle() const { return window_; }

 private:
  // Work handed over from other threads; outlives the ports for late callers.
  struct Mailbox {
    std::mutex mutex;
    HWND__* target = nullptr;  // null once the ports are gone
    std::vector<std::function<void()>> work;
  };

  static long long __stdcall WindowProc(HWND__* hwnd, unsigned message, unsigned long long wparam,
                                        long long lparam);
  long long HandleMessage(unsigned message, unsigned long long wparam, long long lparam);
  [[nodiscard]] bool OnInterfaceThread() const;
  // Runs `work` on the interface thread: at once there, posted from any other.
  void Post(std::function<void()> work);
  void RunPosted();
  void ShowTrayIcon(const std::wstring& tooltip);
  void HideTrayIcon();
  void ShowMenu();

  WindowLayer& layer_;
  unsigned long interface_thread_ = 0;
  std::shared_ptr<Mailbox> mailbox_;
  HWND__* window_ = nullptr;
  HICON__* icon_ = nullptr;
  bool own_icon_ = false;  // made here rather than loaded from the assets
  bool tray_shown_ = false;
  std::wstring tooltip_;
  std::vector<int> hot_keys_;
  int next_hot_key_ = 33001;
  unsigned taskbar_created_ = 0;
};

}  // namespace lanling::win
