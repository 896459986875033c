#include "standin/install_settings.h"

namespace lanling::standin {

lanling::InstallationSettings InstallationFor(const Standin& standin) {
  const Options& options = standin.options();
  lanling::InstallationSettings settings;
  settings.web_host = standin.Host(HostRole::kPrimaryWeb);
  settings.web_host2 = standin.Host(HostRole::kSecondaryWeb);
  settings.login_host = standin.Host(HostRole::kLogin);
  settings.qr_host = standin.Host(HostRole::kQrImage);
  settings.push_host = standin.Host(HostRole::kPrimaryPush);
  settings.push_host2 = standin.Host(HostRole::kSecondaryPush);
  settings.app_id = "wx5a1d3c7e9b2f4a6c";
  settings.speech_token_host = standin.Host(HostRole::kSpeechToken);
  settings.speech_host = standin.Host(HostRole::kSpeechSynthesis);
  settings.speech_client_id = options.speech_client_id;
  settings.speech_client_secret = options.speech_client_secret;
  settings.version_host = standin.Host(HostRole::kVersionPage);
  settings.ip_host = standin.Host(HostRole::kIpPage);
  settings.probe_url = "http://" + standin.Host(HostRole::kProbePage) + "/";
  settings.ca_file = standin.CaFile().string();
  return settings;
}

bool WriteInstallationSection(const Standin& standin) {
  return SaveInstallationSettings(InstallationFor(standin));
}

}  // namespace lanling::standin
