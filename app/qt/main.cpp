// lanling: the payment monitor on the desktop.
#include <QApplication>
#include <QTimer>

#include "app/program.h"
#include "app/qt/asset_library.h"
#include "app/qt/shell.h"
#include "support/runtime/worker_slot.h"
#include "ui/window_definitions.h"

int main(int argc, char** argv) {
  using namespace lanling;
  QApplication qt(argc, argv);
  // The main window is hidden to the tray and brought back; only an exit path ends the run.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setFont(gui::TableFont({}, -12, false));

  WindowLayer layer(ProgramWindows());
  gui::Shell shell(layer);
  Program program(layer, shell.Player(), shell);

  (void)layer.Open(kMainWindow, OpenMode::kModeless);
  // The first activation, in case the window became active while its creation still ran; the
  // layer lets only the first one through.
  QTimer::singleShot(0, &shell, [&layer] {
    layer.Fire({kMainWindow, {}}, Event::kFirstActivation);
  });
  const int code = QApplication::exec();
  Workers().StopAll();
  return code;
}
