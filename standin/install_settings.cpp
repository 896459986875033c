#include "standin/install_settings.h"

#include <array>
#include <string_view>
#include <system_error>

#include "support/settings/settings_store.h"

namespace lanling::standin {
namespace {

// The setting names inspected to tell a real installation's section. A non-empty value under any
// of them counts, and the set ones are named in this order in the refusal reason.
constexpr std::array<std::string_view, 20> kKeys{
    "WebHost",         "WebHost2",     "LoginHost",      "QrHost",
    "PushHost",        "PushHost2",    "AppId",          "DesktopExtspam",
    "SpeechTokenHost", "SpeechHost",   "SpeechClientId", "SpeechClientSecret",
    "VersionHost",     "IpHost",       "ProbeUrl",       "MailServer",
    "MailAccount",     "MailPassword", "Mailbox",        "CaFile"};

constexpr std::string_view kOwnCaName = "standin-ca.pem";

// The keys a real installation set; empty when the section is absent, blank or a stand-in's
// own (which names the stand-in's CA).
std::string InstallationKeysSet() {
  const std::string ca = ReadSettingIn(InstallationSection(), "CaFile", "");
  if (ca.size() >= kOwnCaName.size() && ca.substr(ca.size() - kOwnCaName.size()) == kOwnCaName) {
    return {};
  }
  std::string keys;
  for (const std::string_view key : kKeys) {
    if (ReadSettingIn(InstallationSection(), key, "").empty()) continue;
    // Joins the set names: WebHost and MailServer set give "WebHost, MailServer".
    if (!keys.empty()) keys += ", ";
    keys += key;
  }
  return keys;
}

// A copy of sz.ini beside it, under a name no earlier copy holds.
std::filesystem::path BackUp(const std::filesystem::path& ini) {
  std::error_code error;
  // n = 1 tries sz.ini.standin-backup, n = 2 sz.ini.standin-backup-2, and so on up to 999; if all
  // are taken, the empty path signals failure.
  for (int n = 1; n < 1000; ++n) {
    std::filesystem::path copy = ini;
    copy += n == 1 ? ".standin-backup" : ".standin-backup-" + std::to_string(n);
    if (std::filesystem::exists(copy, error)) continue;
    // Without overwrite options, copy_file fails on an existing target, so a copy that appears
    // after the check is never replaced; that failure also gives the empty path.
    if (!std::filesystem::copy_file(ini, copy, error)) return {};
    std::filesystem::permissions(
        copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
    return copy;
  }
  return {};
}

}  // namespace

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
  settings.desktop_extspam = "StandinDesktopClient";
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

SectionWrite WriteInstallationSection(const Standin& standin, bool replace_installation) {
  SectionWrite result;
  const std::filesystem::path ini = SettingsFilePath();
  const std::string real_keys = InstallationKeysSet();
  if (!real_keys.empty()) {
    if (!replace_installation) {
      result.outcome = SectionWrite::Outcome::kRefused;
      result.reason =
          "its installation section holds an installation's own settings (" + real_keys + ")";
      return result;
    }
    result.backup = BackUp(ini);
    // The outcome stays kFailed and nothing is written.
    if (result.backup.empty()) {
      result.reason = "no backup copy of it could be made";
      return result;
    }
  }
  lanling::InstallationSettings settings = InstallationFor(standin);
  const lanling::InstallationSettings kept = LoadInstallationSettings();
  for (auto member : {&InstallationSettings::mail_server, &InstallationSettings::mail_account,
                      &InstallationSettings::mail_password, &InstallationSettings::mailbox}) {
    // An empty fresh mail value takes the stored one, so a configured mail account survives the
    // write.
    if (settings.*member == "") settings.*member = kept.*member;
  }
  // On a failed save the outcome stays kFailed; a backup made above still has its path in the
  // result.
  if (!SaveInstallationSettings(settings)) {
    result.reason = "a write failed";
    return result;
  }
  result.outcome =
      real_keys.empty() ? SectionWrite::Outcome::kWritten : SectionWrite::Outcome::kReplaced;
  return result;
}

}  // namespace lanling::standin
