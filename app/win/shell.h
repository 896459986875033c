// The Win32 shell: renders the window layer on the interface thread. Workers change the model
// from any thread; every change notice is queued and the interface thread is woken by a posted
// message, so no worker ever waits for it or touches a window.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/win/pictures.h"
#include "ui/window_model.h"

struct HWND__;
struct tagMSG;

namespace lanling::win {

class WindowView;

class Shell final {
 public:
  // Call on the interface thread.
  explicit Shell(WindowLayer& layer);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the message loop until Quit(); returns its code.
  int Run();
  void Quit(int code);

  // The view of an open window, null when it is not on screen.
  [[nodiscard]] WindowView* View(std::string_view window) const;

 private:
  // What other threads hand to the interface thread; outlives the shell for late listeners.
  struct Mailbox {
    std::mutex mutex;
    HWND__* target = nullptr;  // null once the shell is gone
    std::deque<ChangeNotice> notices;
    std::vector<std::chrono::steady_clock::time_point> wakes;
  };

  static long long __stdcall MailboxProc(HWND__* hwnd, unsigned message, unsigned long long wparam,
                                         long long lparam);
  void Deliver();
  void Apply(const ChangeNotice& notice);
  void OpenView(const std::string& window);
  void CloseView(const std::string& window);
  void PumpUntil(const std::function<bool()>& finished);
  [[nodiscard]] bool Blocked(const tagMSG& message);

  WindowLayer& layer_;
  Pictures pictures_;
  std::shared_ptr<Mailbox> mailbox_;
  HWND__* mailbox_window_ = nullptr;
  std::map<std::string, std::unique_ptr<WindowView>, std::less<>> views_;
  std::vector<std::string> modal_views_;  // on screen, oldest first
  // Closed views wait here until the loop is back from the handler that closed them.
  std::vector<std::unique_ptr<WindowView>> gone_;
  int listener_ = 0;
  bool quitting_ = false;
  bool com_ = false;
  unsigned long long next_timer_ = 1;
};

}  // namespace lanling::win
