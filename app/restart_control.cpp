#include "app/restart_control.h"

#include <cstdlib>
#include <system_error>

#include "support/settings/program_paths.h"
#include "support/text/gbk.h"

namespace lanling {
namespace {

void ReplaceFirst(std::string& text, std::string_view what, std::string_view with) {
  const std::size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
}

// Single quotes keep every byte literal; a quote inside ends the quoting, adds an escaped
// quote and starts it again.
std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace

int RestartDelayCount(std::optional<int> seconds) {
  return seconds.has_value() && *seconds >= 1 ? *seconds : 2;
}

std::string RestartBatText(std::string_view file_name, int count) {
  static const std::string kTemplate =
      Gbk("@echo off \r\n"
          "@ping 127.0.0.1 -n 秒数 >nul\r\n"
          "start \"\" \"<文件名>\"\r\n"
          "del Restart.bat");
  static const std::string kFilePlaceholder = Gbk("<文件名>");
  static const std::string kCountPlaceholder = Gbk("秒数");
  // Inside a batch file "%" starts a variable even between quotes; "%%" is a plain one.
  std::string escaped;
  for (const char c : file_name) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  std::string text = kTemplate;
  ReplaceFirst(text, kFilePlaceholder, escaped);
  ReplaceFirst(text, kCountPlaceholder, std::to_string(count));
  return text;
}

std::string RestartShellText(pid_t old_pid, const std::filesystem::path& directory,
                             const std::filesystem::path& executable, int count) {
  const std::string pid = std::to_string(old_pid);
  std::string text = "#!/bin/sh\n";
  // A process that has ended but not yet been collected by its parent still answers kill -0.
  text += "while kill -0 " + pid + " 2>/dev/null; do\n";
  text += "  case $(sed -e 's/.*) //' -e 's/ .*//' /proc/" + pid +
          "/stat 2>/dev/null) in Z) break ;; esac\n";
  text += "  sleep 0.1\n";
  text += "done\n";
  if (count > 1) text += "sleep " + std::to_string(count - 1) + "\n";
  text += "rm -f -- \"$0\"\n";
  text += "cd " + ShellQuote(directory.string()) + " || exit 1\n";
  text += "exec " + ShellQuote(executable.string()) + " </dev/null\n";
  return text;
}

bool TerminateSelf() { std::_Exit(0); }

bool Restart(const std::filesystem::path& executable, std::optional<int> seconds) {
  if (!StartRestartLauncher(executable, DataDirectory(), RestartDelayCount(seconds))) return false;
  return TerminateSelf();
}

bool PreciseDelay(WindowLayer& ui, int count, DelayUnit unit, std::stop_token stop) {
  static constexpr std::int64_t kUnitMs[] = {1, 1000, 60000, 3600000};
  const std::int64_t ms = kUnitMs[static_cast<int>(unit)];
  return ui.Wait(std::chrono::milliseconds(static_cast<std::int64_t>(count) * ms), std::move(stop));
}

SystemProcessEnd::SystemProcessEnd() : executable_(ExecutablePath()) {}

void SystemProcessEnd::Exit() { (void)TerminateSelf(); }

bool SystemProcessEnd::Restart(int seconds) {
  std::error_code error;
  // The recorded path survives an upgrade; the link follows a folder that was moved.
  const bool recorded = std::filesystem::is_regular_file(executable_, error);
  return lanling::Restart(recorded ? executable_ : ExecutablePath(), seconds);
}

}  // namespace lanling
