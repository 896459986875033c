// One open window of the layer on screen: a frameless widget painted by its background picture,
// with one child per control of its table. It reads the model whenever a change notice for it
// arrives and reports the user's actions to the model as events.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <memory>
#include <string>
#include <vector>

#include "ui/window_model.h"

namespace lanling::gui {

class AssetLibrary;
class WindowShadow;

class WindowView final : public QWidget {
 public:
  struct Hooks {
    // The window asked to close itself through the system and no handler took the request.
    std::function<void(WindowView&)> unhandled_close;
    // Whether minimising can hand the window to a window manager; without one it is hidden.
    std::function<bool()> window_manager_running;
  };

  WindowView(WindowLayer& layer, const WindowDef& def, AssetLibrary& assets, Hooks hooks);
  ~WindowView() override;

  [[nodiscard]] const WindowDef& definition() const { return def_; }
  // Brings every control and the window itself in line with the model.
  void ApplyAll();
  void ApplyControl(const ChangeNotice& notice);
  void ApplyWindow(Property property);
  void Centre();
  // A drop shadow needs a compositor; without one it would be a black frame.
  void SetShadowed(bool shadowed);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Control {
    const ControlDef* def = nullptr;
    QWidget* widget = nullptr;  // owned by Qt's parent chain; null for invisible kinds
    std::unique_ptr<QTimer> timer;
  };

  void Build();
  void AttachScrollTrack(Control& control);
  QWidget* MakeWidget(const ControlDef& def, QWidget* parent);
  void Apply(Control& control, Property property, int row, int column);
  void ApplyRows(Control& control);
  [[nodiscard]] ControlId Id(const ControlDef& def) const { return {def_.name, def.name}; }
  void FireFirstActivation();
  void Minimise(bool minimised);

  WindowLayer& layer_;
  const WindowDef& def_;
  AssetLibrary& assets_;
  Hooks hooks_;
  QPixmap background_;
  std::vector<Control> controls_;
  std::unique_ptr<WindowShadow> shadow_;
  QPointer<QWindow> handle_;  // the native window, watched for being taken off screen
  bool minimising_ = false;   // asked the manager to minimise; it has not unmapped us yet
  bool restoring_ = false;    // asked it to restore; it has not shown us again yet
  bool dragging_ = false;
  QPoint drag_offset_;
};

}  // namespace lanling::gui
