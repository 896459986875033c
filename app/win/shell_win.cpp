/*
 * Runs the interface thread for a WindowLayer. The model's change notices and wake requests can
 * come from any thread: they are queued in a shared Mailbox under its mutex and signalled by
 * messages posted to a hidden window, whose procedure drains them on this thread. Each notice
 * opens, closes or updates a WindowView kept in views_ by window name, and closed views wait in
 * gone_ until the current message is fully dispatched. Run is the outer message loop, and
 * PumpUntil is the nested loop the layer calls to wait for a condition. Both loops drop input
 * aimed at other views while a modal window is open, and Quit ends both.
 */
#include <windows.h>
// After windows.h, which it builds on.
#include <objbase.h>

#include <algorithm>
#include <thread>

#include "app/win/shell.h"
#include "app/win/window_view.h"
#include "ui/window_definitions.h"

namespace lanling::win {
namespace {

constexpr UINT kNoticesMessage = WM_APP + 1;
constexpr UINT kWakeMessage = WM_APP + 2;

// Window-level properties go to WindowView::ApplyWindow; Apply treats every other property as a
// control property.
bool IsWindowProperty(Property property) {
  switch (property) {
    case Property::kOpened:
    case Property::kClosed:
    case Property::kWindowVisible:
    case Property::kMinimised:
    case Property::kCentred:
    case Property::kActivated:
    case Property::kStaysOnTop:
      return true;
    default:
      return false;
  }
}

const wchar_t* MailboxClass() { return L"LanlingMailbox"; }

bool IsInput(UINT message) {
  return (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
         (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
         (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK);
}

// Only presses, not releases or moves, make Blocked bring the modal window forward.
bool IsButtonDown(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
    case WM_NCMBUTTONDOWN:
      return true;
    default:
      return false;
  }
}

}  // namespace

LRESULT CALLBACK Shell::MailboxProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // The owning Shell is stored only after the window is created, so anything arriving earlier gets
  // the default procedure.
  auto* shell = reinterpret_cast<Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (shell == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case kNoticesMessage:
      shell->Deliver();
      return 0;
    case kWakeMessage:
    case WM_TIMER: {
      // Each timer is one-shot: it is killed on arrival, and a new one is set below if a deadline
      // is still ahead.
      if (message == WM_TIMER) KillTimer(hwnd, wparam);
      // The message itself was the wake; a deadline still ahead gets a timer of its own, set
      // again if it fires a little early.
      std::vector<std::chrono::steady_clock::time_point> wakes;
      {
        const std::lock_guard lock(shell->mailbox_->mutex);
        // The whole list is taken under the lock, so SetTimer runs outside it; wakes added
        // meanwhile post their own kWakeMessage.
        wakes.swap(shell->mailbox_->wakes);
      }
      const auto now = std::chrono::steady_clock::now();
      for (const auto at : wakes) {
        // Rounded up, so 2.3 ms left gives a 3 ms timer, while a deadline 0.4 ms past rounds to 0
        // and is dropped.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - now);
        if (left.count() <= 0) continue;
        {
          const std::lock_guard lock(shell->mailbox_->mutex);
          shell->mailbox_->wakes.push_back(at);
        }
        // Each timer takes a fresh id from next_timer_, so timers for several deadlines don't
        // replace one another.
        SetTimer(hwnd, shell->next_timer_++, static_cast<UINT>(left.count()), nullptr);
      }
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

Shell::Shell(WindowLayer& layer) : layer_(layer), mailbox_(std::make_shared<Mailbox>()) {
  // Pictures decode through WIC, a COM service of this thread.
  com_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = MailboxProc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = MailboxClass();
  RegisterClassExW(&window_class);
  // HWND_MESSAGE makes a message-only window: it is never shown and exists only to receive the
  // messages other threads post.
  mailbox_window_ = CreateWindowExW(0, MailboxClass(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(mailbox_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // From here the mailbox callbacks may post to this window; the destructor clears target before
  // the window goes.
  mailbox_->target = mailbox_window_;

  // The wake function may be called from any thread: it records a deadline and posts to the
  // mailbox window, so that a waiting PumpUntil wakes and checks its condition again.
  layer_.SetEventPump(
      std::this_thread::get_id(),
      [this](const std::function<bool()>& finished) { PumpUntil(finished); },
      [mailbox = mailbox_](std::chrono::steady_clock::time_point at) {
        const std::lock_guard lock(mailbox->mutex);
        if (mailbox->target == nullptr) return;
        mailbox->wakes.push_back(at);
        PostMessageW(mailbox->target, kWakeMessage, 0, 0);
      });
  // One posted message per batch: a worker never waits for the interface thread.
  listener_ = layer_.AddListener([mailbox = mailbox_](const ChangeNotice& notice) {
    const std::lock_guard lock(mailbox->mutex);
    if (mailbox->target == nullptr) return;
    mailbox->notices.push_back(notice);
    // Only the notice that makes the queue non-empty posts a message. Deliver empties the queue,
    // so three notices arriving before delivery share one message, and the first notice after that
    // posts again.
    if (mailbox->notices.size() == 1) PostMessageW(mailbox->target, kNoticesMessage, 0, 0);
  });
}

Shell::~Shell() {
  // New notices and wakes are cut off first. Target is then cleared under the lock, so callbacks
  // still running on other threads see null and stop posting.
  layer_.RemoveListener(listener_);
  layer_.SetEventPump({}, nullptr);
  {
    const std::lock_guard lock(mailbox_->mutex);
    mailbox_->target = nullptr;
  }
  // Views go before the mailbox window, deferred views in gone_ after it, and COM last, after
  // every view has been destroyed.
  views_.clear();
  DestroyWindow(mailbox_window_);
  gone_.clear();
  if (com_) CoUninitialize();
}

// Each notice is taken under the lock but applied outside it, so a worker adding notices never
// waits for Apply. Notices added while applying are handled in this same call.
void Shell::Deliver() {
  for (;;) {
    ChangeNotice notice;
    {
      const std::lock_guard lock(mailbox_->mutex);
      if (mailbox_->notices.empty()) return;
      notice = std::move(mailbox_->notices.front());
      mailbox_->notices.pop_front();
    }
    Apply(notice);
  }
}

WindowView* Shell::View(std::string_view window) const {
  auto found = views_.find(window);
  return found == views_.end() ? nullptr : found->second.get();
}

void Shell::Apply(const ChangeNotice& notice) {
  if (notice.property == Property::kOpened) return OpenView(notice.window);
  if (notice.property == Property::kClosed) return CloseView(notice.window);
  WindowView* view = View(notice.window);
  // Notices for a window that has no view are dropped.
  if (view == nullptr) return;
  if (IsWindowProperty(notice.property)) {
    view->ApplyWindow(notice.property);
  } else {
    view->ApplyControl(notice);
  }
}

void Shell::OpenView(const std::string& window) {
  // A notice for a window the model no longer has open, or one already shown, is ignored, so a
  // repeated kOpened makes no second view.
  if (!layer_.IsOpen(window) || View(window) != nullptr) return;
  const WindowDef* def = layer_.Definition(window);
  WindowView::Hooks hooks;
  // Closing the main window ends the program; closing any other window asks the layer to close it,
  // which comes back as a kClosed notice.
  hooks.unhandled_close = [this](WindowView& view) {
    if (view.definition().name == kMainWindow) {
      Quit(0);
    } else {
      layer_.Close(view.definition().name);
    }
  };
  auto view = std::make_unique<WindowView>(layer_, *def, pictures_, std::move(hooks));
  WindowView& shown = *view;
  views_.emplace(window, std::move(view));
  shown.ApplyAll();
  if (def->centred) shown.Centre();
  // The newest modal window is the back of modal_views_, and it is the one Blocked lets through.
  if (layer_.IsModal(window)) modal_views_.push_back(window);
  if (layer_.IsWindowVisible(window)) {
    ShowWindow(shown.handle(), SW_SHOWNORMAL);
    SetForegroundWindow(shown.handle());
  }
}

void Shell::CloseView(const std::string& window) {
  auto found = views_.find(window);
  if (found == views_.end()) return;
  // Removes every entry with this name, not only the last.
  std::erase(modal_views_, window);
  // The view may be inside one of its own handlers: it goes once the loop is back.
  WindowView* view = found->second.release();
  // The view leaves views_ at once, so notices and Blocked no longer find it; Run frees it after
  // the current dispatch, or the destructor does.
  views_.erase(found);
  ShowWindow(view->handle(), SW_HIDE);
  gone_.push_back(std::unique_ptr<WindowView>(view));
}

// While a modal window is open, the user's input to the program's other windows is dropped here,
// before it reaches them or their controls; the tray icon's window is none of the views and
// keeps answering. A click elsewhere brings the modal window forward.
bool Shell::Blocked(const MSG& message) {
  if (modal_views_.empty() || !IsInput(message.message) || message.hwnd == nullptr) return false;
  // Input for a child control is judged by its top-level window.
  HWND root = GetAncestor(message.hwnd, GA_ROOT);
  const WindowView* modal = View(modal_views_.back());
  // Input to the modal window itself, or any input while the modal view is missing, passes.
  if (modal == nullptr || root == modal->handle()) return false;
  const bool is_view = std::any_of(views_.begin(), views_.end(), [root](const auto& entry) {
    return entry.second->handle() == root;
  });
  if (!is_view) return false;
  if (IsButtonDown(message.message)) {
    SetForegroundWindow(modal->handle());
    BringWindowToTop(modal->handle());
  }
  return true;
}

// Runs the thread's messages until `finished` says true, looking at it whenever the queue is
// empty and before sleeping; every model change and every wake posts a message.
void Shell::PumpUntil(const std::function<bool()>& finished) {
  MSG message;
  // quitting_ is checked first, so a nested pump started after Quit returns at once.
  while (!quitting_ && !finished()) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quitting_ = true;
        // WM_QUIT was removed from the queue here; posting it again lets Run's GetMessageW, or an
        // outer PumpUntil, see it and end too.
        PostQuitMessage(static_cast<int>(message.wParam));
        return;
      }
      if (Blocked(message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (quitting_ || finished()) return;
    WaitMessage();
  }
}

int Shell::Run() {
  MSG message;
  // GetMessageW returns 0 for WM_QUIT and -1 on error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (Blocked(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
    // Once the dispatch has returned, views closed inside their own handlers can be destroyed.
    gone_.clear();
  }
  // The exit code is the one carried by WM_QUIT.
  return static_cast<int>(message.wParam);
}

void Shell::Quit(int code) {
  // Any PumpUntil returns at its next check, even before it reads the WM_QUIT.
  quitting_ = true;
  PostQuitMessage(code);
}

}  // namespace lanling::win
