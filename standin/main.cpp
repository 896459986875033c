// lanling-standin: runs the stand-in services for a person trying the monitor on one machine.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "standin/install_settings.h"
#include "standin/standin.h"
#include "support/settings/program_paths.h"
#include "support/settings/settings_store.h"

namespace {

// Role i listens on this value plus i unless --base-port changes it.
constexpr int kDefaultBasePort = 19500;

// Printed for --help or -h; the default base port is filled into the text.
void PrintHelp() {
  std::printf(
      "Usage: lanling-standin [--base-port N] [--dir DIR] [--hold-ms N] [--nick NAME]\n"
      "                       [--audio-dir D] [--silent] [--delay-ms N[:J]] [--delay HOST=N[:J]]\n"
      "                       [--replace-settings] [--host-name NAME]\n"
      "\n"
      "Runs local stand-ins for every outside service of the 岚铃 payment monitor, on 127.0.0.1\n"
      "only: the six web-protocol hosts and the speech token host (HTTPS, with a CA made at\n"
      "start), the speech synthesis host, the version page, the IP-location page, the\n"
      "connectivity probe page and a control page (plain HTTP).\n"
      "\n"
      "  --base-port N  role i listens on N+i (default %d); the control page is on N+11;\n"
      "                 0 puts every role on a free port of its own\n"
      "  --dir DIR      where standin-ca.pem and sz.ini are written (default: current folder)\n"
      "  --hold-ms N    how long login polls and sync checks hold (default 25000)\n"
      "  --nick NAME    nickname of the account that signs in\n"
      "  --host-name NAME\n"
      "                 the name the hosts are given by (default 127.0.0.1; localhost for a\n"
      "                 client whose TLS cannot match an address)\n"
      "  --audio-dir D  keep every synthesis answer in D (001.mp3, ...; texts in spoken.txt)\n"
      "  --silent       synthesis answers silence instead of speaking the text (espeak-ng and\n"
      "                 lame speak it; without them it is silent anyway)\n"
      "  --delay-ms N[:J]\n"
      "                 every request to a service host waits N ms before it is answered, plus\n"
      "                 a random 0..J ms when J is given (a network link; default none)\n"
      "  --delay HOST=N[:J]\n"
      "                 the same for one host (a name from the list printed at start, e.g.\n"
      "                 primary_web, primary_push); may be repeated, and overrides --delay-ms\n"
      "  --replace-settings\n"
      "                 when DIR's sz.ini already holds a real installation's section (speech\n"
      "                 account, mail account, hosts), copy sz.ini to sz.ini.standin-backup\n"
      "                 (-2, -3... if taken) and then write; without it the stand-in refuses to\n"
      "                 start rather than overwrite them. A value the stand-in has none for (the\n"
      "                 mail account) is never blanked.\n"
      "\n"
      "The control page (and POST /control/... for scripts) also sets, while running:\n"
      "  /control/delay       role=all|HOST ms=N jitter_ms=J\n"
      "  /control/condition   name=digits|encoded_pass_ticket|cookie_attributes|jpeg_qr|\n"
      "                       ticket_1203|checked_hosts|ticket_once|plain_1203 on=1|0\n"
      "  /control/drop        code=1100|1101|1102     /control/expire (code answers 400)\n"
      "  /control/sync_ret    ret=N (webwxsync answers BaseResponse.Ret N; 0: normal)\n"
      "\n"
      "How to use it:\n"
      "  1. Run lanling-standin --dir FOLDER, where FOLDER holds the monitor's executable (or\n"
      "     copy the written sz.ini section there). The section points every host at the\n"
      "     stand-in and names standin-ca.pem as the extra CA to trust.\n"
      "  2. Start the monitor; it shows a login QR code served by the stand-in.\n"
      "  3. Open the control page printed below: scan and confirm the login, deliver payment\n"
      "     notices in either layout, drop the session, make endpoints fail or go offline.\n"
      "  4. Stop with Ctrl+C.\n",
      kDefaultBasePort);
}

// Declared ahead because ParseDelay, defined first, calls it.
bool ParseInt(const char* text, int& out);

// "N" or "N:J" in milliseconds.
bool ParseDelay(const std::string& text, lanling::standin::Delay& out) {
  // Without a colon, npos makes substr take the whole text and jitter stays 0. "250" gives 250 ms
  // fixed, "250:50" adds up to 50 ms of jitter, and "250:" fails because the empty part does not
  // parse.
  const std::size_t colon = text.find(':');
  int fixed = 0;
  int jitter = 0;
  if (!ParseInt(text.substr(0, colon).c_str(), fixed)) return false;
  if (colon != std::string::npos && !ParseInt(text.substr(colon + 1).c_str(), jitter)) {
    return false;
  }
  out.fixed = std::chrono::milliseconds(fixed);
  out.jitter = std::chrono::milliseconds(jitter);
  return true;
}

// Accepts only a whole non-negative decimal number up to 65535000. strtol must consume at least
// one character and stop at the end, so "12ms", "" and "-5" fail.
bool ParseInt(const char* text, int& out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 65535 * 1000) return false;
  out = static_cast<int>(value);
  return true;
}

// "HOST=N[:J]".
bool ParseHostDelay(
    const std::string& text,
    std::vector<std::pair<lanling::standin::HostRole, lanling::standin::Delay>>& out) {
  // Text without '=' or with an unknown role name fails, and nothing is added to out.
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  const auto role = lanling::standin::HostRoleFromName(text.substr(0, eq));
  lanling::standin::Delay delay;
  if (!role || !ParseDelay(text.substr(eq + 1), delay)) return false;
  out.emplace_back(*role, delay);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lanling::standin;
  Options options;
  options.base_port = kDefaultBasePort;
  options.work_dir = std::filesystem::current_path();
  // Speech is on unless --silent is given.
  options.spoken_audio = true;
  bool replace_settings = false;
  std::vector<std::pair<HostRole, Delay>> host_delays;
  // Flags that need a value check has_value before argv[++i] is reached, so a trailing flag falls
  // to the bad-argument branch. A value that fails to parse also ends there, after i has moved;
  // the message still names the flag, since arg was copied first.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    int number = 0;
    Delay delay;
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    } else if (arg == "--base-port" && has_value && ParseInt(argv[++i], number) &&
               number + kHostRoleCount <= 65535) {
      options.base_port = number;
    } else if (arg == "--dir" && has_value) {
      options.work_dir = argv[++i];
    } else if (arg == "--hold-ms" && has_value && ParseInt(argv[++i], number)) {
      // One value sets both the login-poll hold and the sync-check hold.
      options.login_poll_hold = options.sync_check_hold = std::chrono::milliseconds(number);
    } else if (arg == "--audio-dir" && has_value) {
      options.audio_folder = argv[++i];
    } else if (arg == "--silent") {
      options.spoken_audio = false;
    } else if (arg == "--host-name" && has_value) {
      options.host_name = argv[++i];
    } else if (arg == "--nick" && has_value) {
      options.nick_name = argv[++i];
    } else if (arg == "--delay-ms" && has_value && ParseDelay(argv[++i], delay)) {
      // Every role, control included, gets the same delay.
      options.delays.fill(delay);
    } else if (arg == "--delay" && has_value && ParseHostDelay(argv[i + 1], host_delays)) {
      ++i;
    } else if (arg == "--replace-settings") {
      replace_settings = true;
    } else {
      std::fprintf(stderr, "lanling-standin: bad argument '%s' (see --help)\n", arg.c_str());
      return 2;
    }
  }

  // Applied after all arguments, so a per-host --delay overrides --delay-ms whatever their order:
  // "--delay primary_web=100 --delay-ms 20" leaves primary_web at 100 ms and every other role at
  // 20 ms.
  for (const auto& [role, delay] : host_delays) {
    options.delays[static_cast<std::size_t>(role)] = delay;
  }

  // The servers' threads inherit this mask, so only sigwait below sees the stop signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto standin = Standin::Start(options);
  if (!standin) {
    // With port 0 there is no fixed range to name; otherwise the message gives the whole span,
    // 19500 to 19500 + kHostRoleCount - 1 by default.
    if (options.base_port == 0) {
      std::fprintf(stderr, "lanling-standin: could not start\n");
    } else {
      std::fprintf(stderr, "lanling-standin: could not start (ports %d-%d busy?)\n",
                   options.base_port, options.base_port + kHostRoleCount - 1);
    }
    return 1;
  }
  // Done before SettingsFilePath and the section write so that sz.ini is looked up and written in
  // --dir, as the help text promises.
  lanling::OverrideProgramDirectory(options.work_dir);
  const auto ini = lanling::SettingsFilePath();
  const SectionWrite written = WriteInstallationSection(*standin, replace_settings);
  // Refusal and failure both exit with 1 before any host line is printed, so a script waiting for
  // the control page line never sees it.
  if (written.outcome == SectionWrite::Outcome::kRefused) {
    std::fprintf(stderr,
                 "lanling-standin: will not write %s: %s. Start with --replace-settings to copy "
                 "it aside and write anyway, or choose another --dir.\n",
                 ini.c_str(), written.reason.c_str());
    return 1;
  }
  if (written.outcome == SectionWrite::Outcome::kFailed) {
    std::fprintf(stderr, "lanling-standin: could not write %s: %s\n", ini.c_str(),
                 written.reason.c_str());
    return 1;
  }
  // Only a replaced real section has a backup to report.
  if (written.outcome == SectionWrite::Outcome::kReplaced) {
    std::printf("settings backup   %s\n", written.backup.c_str());
  }
  for (int i = 0; i < kHostRoleCount; ++i) {
    const auto role = static_cast<HostRole>(i);
    // "%-17s " pads every name to 18 columns, the width the labels below also fill, e.g. "CA
    // certificate" plus four spaces.
    std::printf("%-17s %s://%s\n", HostRoleName(role), IsHttps(role) ? "https" : "http",
                standin->Host(role).c_str());
  }
  // Scripts copy sz.ini once they read the control page's line, so it comes after the section
  // is written.
  std::printf("CA certificate    %s\nsettings written  %s\ncontrol page      http://%s/\n",
              standin->CaFile().c_str(), ini.c_str(), standin->Host(HostRole::kControl).c_str());
  // Flushed so that a script reading through a pipe, where stdout is fully buffered, gets the
  // lines now rather than when the buffer fills.
  std::fflush(stdout);

  int received = 0;
  // Blocks until SIGINT or SIGTERM arrives; main then returns 0.
  sigwait(&stop_signals, &received);
  return 0;
}
