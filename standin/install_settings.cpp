#include "standin/install_settings.h"

#include <fstream>
#include <sstream>

#include "support/gbk.h"

namespace lanling::standin {

std::vector<std::pair<std::string, std::string>> InstallationSettings(const Standin& standin) {
  const Options& options = standin.options();
  return {
      {kKeyWebHostPrimary, standin.Host(HostRole::kPrimaryWeb)},
      {kKeyWebHostSecondary, standin.Host(HostRole::kSecondaryWeb)},
      {kKeyLoginHost, standin.Host(HostRole::kLogin)},
      {kKeyQrHost, standin.Host(HostRole::kQrImage)},
      {kKeyPushHostPrimary, standin.Host(HostRole::kPrimaryPush)},
      {kKeyPushHostSecondary, standin.Host(HostRole::kSecondaryPush)},
      {kKeyAppId, "wx5a1d3c7e9b2f4a6c"},
      {kKeySpeechTokenHost, standin.Host(HostRole::kSpeechToken)},
      {kKeySpeechSynthesisHost, standin.Host(HostRole::kSpeechSynthesis)},
      {kKeySpeechClientId, options.speech_client_id},
      {kKeySpeechClientSecret, options.speech_client_secret},
      {kKeyVersionHost, standin.Host(HostRole::kVersionPage)},
      {kKeyIpPageHost, standin.Host(HostRole::kIpPage)},
      {kKeyProbeUrl, "http://" + standin.Host(HostRole::kProbePage) + "/"},
      {kKeyExtraCaFile, standin.CaFile().string()},
  };
}

bool WriteInstallationSection(const std::filesystem::path& ini, const Standin& standin) {
  const std::string header = "[" + Gbk(kInstallSection) + "]";
  std::string kept;
  {
    std::ifstream in(ini, std::ios::binary);
    std::string line;
    bool in_ours = false;
    while (std::getline(in, line)) {
      std::string bare = line;
      if (!bare.empty() && bare.back() == '\r') bare.pop_back();
      if (!bare.empty() && bare.front() == '[') in_ours = bare == header;
      if (!in_ours) kept += bare + "\r\n";
    }
  }
  std::string text = kept + header + "\r\n";
  for (const auto& [key, value] : InstallationSettings(standin)) {
    text += key + "=" + value + "\r\n";
  }
  {
    std::ofstream out(ini, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ignored;
  std::filesystem::permissions(
      ini, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      std::filesystem::perm_options::replace, ignored);
  return true;
}

}  // namespace lanling::standin
