// What the desktop shell offers the program besides the windows themselves: the notification-area
// icon and its menu, system-wide hot keys, the media player and the open-file dialog. The Qt shell
// implements it; tests use a recording fake. Everything here is called on the interface thread
// unless a member says otherwise.
#pragma once

#include <string>
#include <string_view>

#include "payment/media_player.h"

namespace lanling {

// A system-wide hot key: Alt plus one letter.
struct HotKey {
  char letter = 'A';  // 'A' to 'Z'
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Shows the program icon (an asset name) in the notification area with `tooltip` (GBK); a
  // second call replaces icon and tooltip. False when the desktop has no notification area.
  virtual bool AddTrayIcon(std::string_view icon, std::string_view tooltip) = 0;
  virtual void RemoveTrayIcon() = 0;
  // Opens the window's popup menu with its top-right corner 5 px left of and above the cursor.
  virtual void PopupMenu(std::string_view window) = 0;

  // Registers a system-wide hot key; its presses reach the main window's hot-key label as
  // Event::kHotKey with the returned identifier. 0 when the key cannot be had (another program
  // holds it, or there is no display server).
  virtual int RegisterHotKey(HotKey key) = 0;

  // The player behind the main window's media-player control. Callable from any thread.
  virtual MediaPlayer& Player() = 0;

  // The system's open-file dialog with `title` (GBK); the chosen path (GBK), empty when cancelled.
  virtual std::string ChooseFile(std::string_view title) = 0;

  // Ends the event loop; the process exits with `code` once the shell has wound down.
  virtual void Quit(int code) = 0;
};

}  // namespace lanling
