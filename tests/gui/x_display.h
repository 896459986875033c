// A private X display for GUI tests: Xvfb with a window manager (openbox, four desktops), a tray
// host, a compositor and (where it starts) a null audio sink, plus small helpers that act on it
// only through the X server: xdotool for the pointer and keyboard, xwininfo/xprop for windows,
// ImageMagick's import for screenshots.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/qt/x11_platform.h"
#include "tests/gui/sound_check.h"
#include "tests/testing/wait_until.h"

namespace lanling::testing {

// Waits for `done` with a deadline generous enough for a loaded two-core machine.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
  // Screen checks are costly: they are asked less often.
  return WaitUntil(done, deadline, std::chrono::milliseconds(50));
}

// A child process; killed (SIGTERM, then SIGKILL) when the object goes.
class Child final {
 public:
  Child() = default;
  Child(std::vector<std::string> argv, std::vector<std::string> env,
        const std::filesystem::path& output = "/dev/null") {
    pid_ = fork();
    if (pid_ != 0) return;
    setpgid(0, 0);
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&& other) noexcept {
    Stop();
    pid_ = std::exchange(other.pid_, -1);
    return *this;
  }
  ~Child() { Stop(); }

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_status_ = status;
      pid_ = -1;
      return false;
    }
    return true;
  }
  // The wait status once it has ended.
  [[nodiscard]] std::optional<int> exit_status() const { return exit_status_; }

  void Stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    if (!WaitFor([this] { return !Running(); }, std::chrono::seconds(10))) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

// Runs a command to its end and returns what it printed (stdout), with DISPLAY set.
inline std::string Run(const std::string& display, const std::string& command) {
  const std::string line = "DISPLAY=" + display + " " + command + " 2>/dev/null";
  std::string output;
  if (FILE* pipe = popen(line.c_str(), "r")) {
    char buffer[4096];
    std::size_t read = 0;
    while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
    pclose(pipe);
  }
  return output;
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class XDisplay final {
 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 800;

  // Starts the display stack under `work` (sockets, logs). False when Xvfb would not start.
  bool Start(const std::filesystem::path& work) {
    work_ = work;
    for (int number = 90 + static_cast<int>(getpid() % 60); number < 400; ++number) {
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
          std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
        continue;
      }
      display_ = ":" + std::to_string(number);
      xvfb_ = Child({"Xvfb", display_, "-screen", "0",
                     std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", "-wr",
                     "-nolisten", "tcp", "-noreset"},
                    {}, work / "xvfb.log");
      if (WaitFor([&] { return !xvfb_.Running() || !Run(display_, "xdpyinfo").empty(); },
                  std::chrono::seconds(30)) &&
          xvfb_.Running()) {
        break;
      }
      display_.clear();
    }
    if (display_.empty()) return false;
    const std::vector<std::string> env = Environment();
    window_manager_ = Child({"openbox", "--sm-disable"}, env, work / "openbox.log");
    // Windows mapped before the manager runs would stay unmanaged.
    WaitFor([&] { return WindowManagerRunning(); }, std::chrono::seconds(20));
    StartCompositor();
    tray_ = Child({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                   "--height", "24", "--SetDockType", "false", "--transparent", "false"},
                  env, work / "trayer.log");
    // A null sink for the player; without a sound server it plays silently, which tests accept.
    std::filesystem::create_directories(work / "runtime");
    sound_ = Child(SoundServerCommand(), env, work / "pulseaudio.log");
    WaitFor([&] { return !Run(display_, "xdotool search --class trayer").empty(); },
            std::chrono::seconds(20));
    return true;
  }

  // Starts the compositor and waits until it owns the screen.
  bool StartCompositor() {
    compositor_ = Child({"xcompmgr"}, Environment(), work_ / "xcompmgr.log");
    return WaitFor([&] { return CompositorRunning(); }, std::chrono::seconds(20));
  }
  bool StopCompositor() {
    compositor_.Stop();
    return WaitFor([&] { return !CompositorRunning(); }, std::chrono::seconds(20));
  }

  [[nodiscard]] bool WindowManagerRunning() const {
    return Do("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
  }

  // Whether a compositing manager owns the screen (the selection programs look for).
  [[nodiscard]] bool CompositorRunning() const {
    xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
    const bool owned =
        xcb_connection_has_error(connection) == 0 && gui::CompositorRunning(connection);
    xcb_disconnect(connection);
    return owned;
  }

  [[nodiscard]] const std::string& display() const { return display_; }
  [[nodiscard]] std::vector<std::string> Environment() const {
    return {"DISPLAY=" + display_, "XDG_RUNTIME_DIR=" + (work_ / "runtime").string(),
            "QT_QPA_PLATFORM=xcb"};
  }

  std::string Do(const std::string& command) const { return Run(display_, command); }

  // The whole screen, or a null image when the grab failed.
  [[nodiscard]] QImage Screenshot(const std::string& name = "screen.png") const {
    const std::filesystem::path file = work_ / name;
    Do("import -window root " + file.string());
    return QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
  }

  // Visible top-level windows of `pid` by role (the window's name in the program).
  [[nodiscard]] std::map<std::string, unsigned long> WindowsOf(pid_t pid) const {
    std::map<std::string, unsigned long> windows;
    std::istringstream ids(Do("xdotool search --onlyvisible --pid " + std::to_string(pid)));
    std::string id;
    while (ids >> id) {
      const std::string role = Do("xprop -id " + id + " WM_WINDOW_ROLE");
      const auto open = role.find('"');
      const auto close = role.rfind('"');
      if (open == std::string::npos || close <= open) continue;
      windows[role.substr(open + 1, close - open - 1)] = std::stoul(id);
    }
    return windows;
  }

  // Geometry of a window on screen (absolute), from xwininfo; empty when it is not viewable.
  [[nodiscard]] std::optional<QRect> Geometry(unsigned long window) const {
    const std::string info = Do("xwininfo -id " + std::to_string(window));
    if (info.find("IsViewable") == std::string::npos) return std::nullopt;
    auto field = [&](const std::string& key) {
      const auto at = info.find(key);
      return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size());
    };
    return QRect(field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
                 field("Height:"));
  }

  void Click(int x, int y, int button = 1) const {
    Do("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click " +
       std::to_string(button));
  }
  void Key(const std::string& keys) const { Do("xdotool key " + keys); }
  // Whether the keyboard goes to `window`: a window manager hands it over after a click or a map.
  [[nodiscard]] bool Focused(unsigned long window) const {
    return Do("xdotool getwindowfocus") == std::to_string(window) + "\n";
  }

 private:
  std::filesystem::path work_;
  std::string display_;
  Child xvfb_;
  Child window_manager_;
  Child compositor_;
  Child tray_;
  Child sound_;
};

// Pixel helpers for screenshots.
inline bool Near(QRgb pixel, QRgb want, int tolerance = 12) {
  return std::abs(qRed(pixel) - qRed(want)) <= tolerance &&
         std::abs(qGreen(pixel) - qGreen(want)) <= tolerance &&
         std::abs(qBlue(pixel) - qBlue(want)) <= tolerance;
}

// How many pixels of `area` are close to `colour`.
inline int CountNear(const QImage& image, const QRect& area, QRgb colour, int tolerance = 40) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (image.valid(x, y) && Near(image.pixel(x, y), colour, tolerance)) ++count;
    }
  }
  return count;
}

}  // namespace lanling::testing
