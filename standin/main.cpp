// lanling-standin: runs the stand-in services for a person trying the monitor on one machine.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "standin/install_settings.h"
#include "standin/standin.h"
#include "support/settings/program_paths.h"
#include "support/settings/settings_store.h"

namespace {

constexpr int kDefaultBasePort = 19500;

void PrintHelp() {
  std::printf(
      "Usage: lanling-standin [--base-port N] [--dir DIR] [--hold-ms N] [--nick NAME] [--audio-dir D] [--silent]\n"
      "\n"
      "Runs local stand-ins for every outside service of the 岚铃 payment monitor, on 127.0.0.1\n"
      "only: the six web-protocol hosts and the speech token host (HTTPS, with a CA made at\n"
      "start), the speech synthesis host, the version page, the IP-location page, the\n"
      "connectivity probe page and a control page (plain HTTP).\n"
      "\n"
      "  --base-port N  role i listens on N+i (default %d); the control page is on N+11\n"
      "  --dir DIR      where standin-ca.pem and sz.ini are written (default: current folder)\n"
      "  --hold-ms N    how long login polls and sync checks hold (default 25000)\n"
      "  --nick NAME    nickname of the account that signs in\n"
      "  --audio-dir D  keep every synthesis answer in D (001.mp3, ...; texts in spoken.txt)\n"
      "  --silent       synthesis answers silence instead of speaking the text (espeak-ng and\n"
      "                 lame speak it; without them it is silent anyway)\n"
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

bool ParseInt(const char* text, int& out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 65535 * 1000) return false;
  out = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lanling::standin;
  Options options;
  options.base_port = kDefaultBasePort;
  options.work_dir = std::filesystem::current_path();
  options.spoken_audio = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    int number = 0;
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    } else if (arg == "--base-port" && has_value && ParseInt(argv[++i], number) && number > 0 &&
               number + kHostRoleCount <= 65535) {
      options.base_port = number;
    } else if (arg == "--dir" && has_value) {
      options.work_dir = argv[++i];
    } else if (arg == "--hold-ms" && has_value && ParseInt(argv[++i], number)) {
      options.login_poll_hold = options.sync_check_hold = std::chrono::milliseconds(number);
    } else if (arg == "--audio-dir" && has_value) {
      options.audio_folder = argv[++i];
    } else if (arg == "--silent") {
      options.spoken_audio = false;
    } else if (arg == "--nick" && has_value) {
      options.nick_name = argv[++i];
    } else {
      std::fprintf(stderr, "lanling-standin: bad argument '%s' (see --help)\n", arg.c_str());
      return 2;
    }
  }

  // The servers' threads inherit this mask, so only sigwait below sees the stop signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto standin = Standin::Start(options);
  if (!standin) {
    std::fprintf(stderr, "lanling-standin: could not start (ports %d-%d busy?)\n",
                 options.base_port, options.base_port + kHostRoleCount - 1);
    return 1;
  }
  for (const HostRole web : {HostRole::kPrimaryWeb, HostRole::kSecondaryWeb}) {
    const std::string port = std::to_string(standin->Port(web));
    if (port.find("408") != std::string::npos || port.find("201") != std::string::npos) {
      std::fprintf(stderr,
                   "lanling-standin: warning: port %s of the %s host holds \"408\" or \"201\"; "
                   "the monitor will misread the confirmed login. Choose another --base-port.\n",
                   port.c_str(), HostRoleName(web));
    }
  }
  lanling::OverrideProgramDirectory(options.work_dir);
  const auto ini = lanling::SettingsFilePath();
  if (!WriteInstallationSection(*standin)) {
    std::fprintf(stderr, "lanling-standin: could not write %s\n", ini.c_str());
    return 1;
  }
  for (int i = 0; i < kHostRoleCount; ++i) {
    const auto role = static_cast<HostRole>(i);
    std::printf("%-17s %s://%s\n", HostRoleName(role), IsHttps(role) ? "https" : "http",
                standin->Host(role).c_str());
  }
  std::printf("CA certificate    %s\nsettings written  %s\ncontrol page      http://%s/\n",
              standin->CaFile().c_str(), ini.c_str(), standin->Host(HostRole::kControl).c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}
