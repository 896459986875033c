/*
 * Binds click handlers on the main, sponsor and disclaimer windows to window-layer calls. They
 * minimise the main window, open the feedback and sponsor windows without blocking, close the
 * sponsor window, tie the start button to the agree box, and quit through `desktop`. Every lambda
 * holds a reference, so `layer` must outlive the registrations too.
 */
#include "app/window_handlers.h"

#include "ui/dialog_windows.h"
#include "ui/main_window.h"

namespace lanling {

void RegisterWindowHandlers(WindowLayer& layer, Desktop& desktop) {
  namespace mw = main_window;
  layer.On(mw::kMinimiseButton, Event::kClick,
           [&layer](const EventArgs&) { layer.SetMinimised(kMainWindow, true); });
  layer.On(mw::kFeedbackButton, Event::kClick, [&layer](const EventArgs&) {
    // The feedback window gives the button back when it closes.
    layer.SetEnabled(mw::kFeedbackButton, false);
    layer.Open(kFeedbackWindow, OpenMode::kModeless);
  });
  layer.On(mw::kSponsorButton, Event::kClick,
           [&layer](const EventArgs&) { layer.Open(kSponsorWindow, OpenMode::kModeless); });
  layer.On(sponsor_window::kCloseButton, Event::kClick,
           [&layer](const EventArgs&) { layer.Close(kSponsorWindow); });

  namespace dw = disclaimer_window;
  layer.On(dw::kAgreeBox, Event::kClick, [&layer](const EventArgs&) {
    // Reads the box at each click, so unticking it disables the start button again.
    layer.SetEnabled(dw::kStartButton, layer.IsChecked(dw::kAgreeBox));
  });
  layer.On(dw::kCloseButton, Event::kClick, [&desktop](const EventArgs&) { desktop.Quit(0); });
}

}  // namespace lanling
