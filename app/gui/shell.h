// The Qt shell: renders the window layer on the interface thread and offers the desktop services.
// Workers change the model from any thread; every change notice is posted here and applied in
// order, so no worker ever waits for the interface thread.
#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <map>
#include <memory>
#include <string>

#include "app/desktop.h"
#include "app/gui/asset_library.h"
#include "app/gui/global_hot_keys.h"
#include "app/gui/qt_media_player.h"
#include "ui/window_model.h"

namespace lanling::gui {

class WindowView;

class Shell final : public QObject, public Desktop {
 public:
  // Call on the interface thread, after the QApplication exists.
  explicit Shell(WindowLayer& layer);
  ~Shell() override;

  bool AddTrayIcon(std::string_view icon, std::string_view tooltip) override;
  void RemoveTrayIcon() override;
  void PopupMenu(std::string_view window) override;
  int RegisterHotKey(HotKey key) override;
  MediaPlayer& Player() override { return player_; }
  std::string ChooseFile(std::string_view title) override;
  void Quit(int code) override;

  // The view of an open window, null when it is not on screen.
  [[nodiscard]] WindowView* View(std::string_view window) const;

 private:
  void Apply(const ChangeNotice& notice);
  void OpenView(const std::string& window);
  void CloseView(const std::string& window);
  void PumpUntil(const std::function<bool()>& finished);
  void BuildMenu();

  WindowLayer& layer_;
  AssetLibrary assets_;
  std::map<std::string, std::unique_ptr<WindowView>, std::less<>> views_;
  QtMediaPlayer player_;
  GlobalHotKeys hot_keys_;
  QSystemTrayIcon tray_;
  QMenu menu_;
  std::map<std::string, QAction*> menu_actions_;
  int listener_ = 0;
  bool quitting_ = false;
  // Notices posted from other threads hold a weak reference: once the shell is gone they do
  // nothing.
  std::shared_ptr<Shell*> self_;
};

}  // namespace lanling::gui
