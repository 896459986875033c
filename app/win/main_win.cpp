// lanling.exe: the payment monitor on the Windows desktop. For now it shows the program's windows
// from the window layer; the program's handlers join once the shell offers the desktop ports
// (tray, hot keys, sound, file chooser, screen grab).
#include <windows.h>

#include "app/win/shell.h"
#include "ui/window_definitions.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace lanling;
  WindowLayer layer(ProgramWindows());
  win::Shell shell(layer);
  (void)layer.Open(kMainWindow, OpenMode::kModeless);
  return shell.Run();
}
