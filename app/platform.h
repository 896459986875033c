// What the program needs from the desktop it runs on, as small ports: the Qt shell implements
// them, tests record what they were asked. Texts crossing a port are GBK program text; paths and
// addresses are bytes as the program holds them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lanling {

// The notification-area icon (the program icon with a tooltip).
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual void AddTrayIcon(std::string_view tooltip) = 0;
  // Changes the tooltip of the icon, shown or not.
  virtual void SetTrayTooltip(std::string_view tooltip) = 0;
  // Removing an icon that is not there does nothing.
  virtual void RemoveTrayIcon() = 0;
  // Opens MainWindow's popup menu beside the pointer.
  virtual void PopupMenu() = 0;
};

// System-wide hot keys with the Alt modifier; their presses reach MainWindow's hidden label 标签5
// as Event::kHotKey with the identifier as the parameter.
class HotKeys {
 public:
  virtual ~HotKeys() = default;
  // `virtual_key` is the key's upper-case letter code ('Z' = 90). Returns a process-unique
  // identifier, or 0 when the system refuses the key.
  virtual int RegisterHotKey(int virtual_key) = 0;
};

// Hands an address to the system's browser, which downloads what it names.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual void OpenUrl(std::string_view address) = 0;
};

// A picture of the whole screen as PNG bytes; empty when none could be taken.
class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  [[nodiscard]] virtual std::string GrabScreenPng() = 0;
};

// The system's open-file dialog; nothing when the user cancels.
class FileChooser {
 public:
  virtual ~FileChooser() = default;
  [[nodiscard]] virtual std::optional<std::filesystem::path> ChooseFile(
      const std::filesystem::path& folder, std::string_view title) = 0;
};

// How the process ends. The real one never returns from either call; a test's records the call
// and returns, so code after an end must change nothing that matters.
class ProcessEnd {
 public:
  virtual ~ProcessEnd() = default;
  // Ends the process with exit code 0 at once.
  virtual void Exit() = 0;
  // Starts the program again once this process has ended, then ends this process. Returns,
  // false, when no restart could be arranged (no executable found, no launcher started); a
  // test's returns true.
  virtual bool Restart(int seconds) = 0;
};

// Everything the shell provides, by reference; the shell owns the objects.
struct Platform {
  TrayIcon& tray;
  HotKeys& hot_keys;
  UrlOpener& urls;
  ScreenGrabber& screen;
  FileChooser& files;
  ProcessEnd& process;
};

}  // namespace lanling
