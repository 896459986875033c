// What an installation supplies: the hosts the program talks to, the speech account and the
// feedback mail account. They live in sz.ini beside the user settings, in the section 安装, under
// ASCII keys (WebHost, WebHost2, LoginHost, QrHost, PushHost, PushHost2, AppId, DesktopExtspam,
// SpeechTokenHost, SpeechHost, SpeechClientId, SpeechClientSecret, VersionHost, IpHost, ProbeUrl,
// MailServer, MailAccount, MailPassword, Mailbox, CaFile).
//
// Settings with a public default fall back to it when the key is absent or blank; the accounts
// have no default. The secrets (speech client secret, mail password) never leave this struct in
// printable form: Describe masks them.
#pragma once

#include <filesystem>
#include <string>

namespace lanling {

struct InstallationSettings {
  // Web-protocol hosts and the web client's application id.
  std::string web_host;
  std::string web_host2;
  std::string login_host;
  std::string qr_host;
  std::string push_host;
  std::string push_host2;
  std::string app_id;
  // What the desktop client sends as its "extspam" header when it signs in in desktop mode.
  std::string desktop_extspam;
  // Speech service: token endpoint host (HTTPS) and synthesis host (HTTP), and the account.
  std::string speech_token_host;
  std::string speech_host;
  std::string speech_client_id;
  std::string speech_client_secret;
  // Version page, IP-location page and the connectivity probe page (a whole URL).
  std::string version_host;
  std::string ip_host;
  std::string probe_url;
  // Feedback mail.
  std::string mail_server;
  std::string mail_account;
  std::string mail_password;
  std::string mailbox;
  // An extra CA certificate file (PEM) trusted besides the system's; empty for none.
  std::string ca_file;
};

// The installation section's name (GBK).
[[nodiscard]] const std::string& InstallationSection();

// Reads the section afresh from sz.ini.
[[nodiscard]] InstallationSettings LoadInstallationSettings();

// Writes every setting into the section of sz.ini in one replacement of the file, keeping the
// rest of it. False when the write failed.
bool SaveInstallationSettings(const InstallationSettings& settings);

// The extra CA file as the file system names it (empty for none): the setting is GBK text like
// every value of sz.ini, and crosses to UTF-8 here.
[[nodiscard]] std::filesystem::path ExtraCaPath(const InstallationSettings& settings);

// One "Key=value" line per setting, for diagnostics; a secret shows as "(set)" or "(none)".
[[nodiscard]] std::string Describe(const InstallationSettings& settings);

}  // namespace lanling
