// lanling: the payment monitor's window shell.
#include <QApplication>

#include "app/gui/asset_library.h"
#include "app/gui/shell.h"
#include "app/program.h"
#include "ui/window_definitions.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The main window is hidden to the tray and brought back; only an exit path ends the run.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setFont(lanling::gui::TableFont({}, -12, false));

  lanling::WindowLayer layer(lanling::ProgramWindows());
  lanling::gui::Shell shell(layer);
  lanling::Program program(layer, shell);
  program.Start();
  return QApplication::exec();
}
