// lanling.exe: the payment monitor on the Windows desktop.
#include <windows.h>

#include "app/program.h"
#include "app/win/desktop_ports.h"
#include "app/win/mci_player.h"
#include "app/win/shell.h"
#include "support/runtime/worker_slot.h"
#include "ui/window_definitions.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace lanling;
  WindowLayer layer(ProgramWindows());
  win::Shell shell(layer);
  win::DesktopPorts desktop(layer);
  win::MciPlayer player;
  Program program(layer, player, desktop);

  (void)layer.Open(kMainWindow, OpenMode::kModeless);
  // The first activation, in case the window became active while its creation still ran; the
  // layer lets only the first one through.
  desktop.RunLater([&layer] { layer.Fire({kMainWindow, {}}, Event::kFirstActivation); });
  const int code = shell.Run();
  Workers().StopAll();
  return code;
}
