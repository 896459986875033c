// The Qt shell: renders the window layer on the interface thread and offers the desktop services
// as the program's ports. Workers change the model from any thread; every change notice is
// posted here and applied in order, so no worker ever waits for the interface thread. A port
// called from a worker is posted there too; the ports that answer (hot keys, file dialog) answer
// on the interface thread only, and the screen is grabbed over a connection of its own.
#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/platform.h"
#include "app/qt/asset_library.h"
#include "app/qt/global_hot_keys.h"
#include "app/qt/qt_media_player.h"
#include "app/qt/x11_platform.h"
#include "ui/window_model.h"

namespace lanling::gui {

class WindowView;

class Shell final : public QObject,
                    public TrayIcon,
                    public HotKeys,
                    public UrlOpener,
                    public ScreenGrabber,
                    public FileChooser {
 public:
  // Call on the interface thread, after the QApplication exists.
  explicit Shell(WindowLayer& layer);
  ~Shell() override;

  // The program icon with `tooltip`; MainWindow's menu beside the pointer.
  void AddTrayIcon(std::string_view tooltip) override;
  void SetTrayTooltip(std::string_view tooltip) override;
  void RemoveTrayIcon() override;
  void PopupMenu() override;
  int RegisterHotKey(int virtual_key) override;
  void OpenUrl(std::string_view address) override;
  std::string GrabScreenPng() override;
  std::optional<std::filesystem::path> ChooseFile(const std::filesystem::path& folder,
                                                  std::string_view title) override;

  // The player behind MainWindow's media-player control; callable from any thread.
  MediaPlayer& Player() { return player_; }
  // Ends the event loop; the process exits with `code` once the shell has wound down.
  void Quit(int code);

  // The view of an open window, null when it is not on screen.
  [[nodiscard]] WindowView* View(std::string_view window) const;

 protected:
  // While a modal window is open, the user's input to the program's other windows is dropped,
  // as for a dialog's opener; the tray, its menu and the hot keys still answer.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Apply(const ChangeNotice& notice);
  void OpenView(const std::string& window);
  void CloseView(const std::string& window);
  void PumpUntil(const std::function<bool()>& finished);
  // Makes the pump look at its wait again at `at` (at once when it has passed); any thread.
  static void WakeAt(const std::weak_ptr<Shell*>& weak, std::chrono::steady_clock::time_point at);
  void BuildMenu();
  [[nodiscard]] bool OnInterfaceThread() const;
  // Runs `work` on the interface thread: at once there, posted from any other.
  void Post(std::function<void()> work);

  WindowLayer& layer_;
  AssetLibrary assets_;
  std::map<std::string, std::unique_ptr<WindowView>, std::less<>> views_;
  QtMediaPlayer player_;
  GlobalHotKeys hot_keys_;
  QSystemTrayIcon tray_;
  QMenu menu_;
  CompositorWatch compositor_;
  std::map<std::string, QAction*> menu_actions_;
  std::vector<std::string> modal_views_;  // on screen, oldest first
  int listener_ = 0;
  bool quitting_ = false;
  // Notices posted from other threads hold a weak reference: once the shell is gone they do
  // nothing.
  std::shared_ptr<Shell*> self_;
};

}  // namespace lanling::gui
