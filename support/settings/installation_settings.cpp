/*
 * Drives loading, saving and describing of the installation settings from one table. All three
 * therefore walk the same fields in the same order. Loading reads each key from the installation
 * section and falls back to the row's default. Saving hands every key to one section write, and
 * Describe prints each as a line with secrets masked.
 */
#include "support/settings/installation_settings.h"

#include <array>
#include <string_view>

#include "support/settings/program_paths.h"
#include "support/settings/settings_store.h"
#include "support/text/gbk.h"

namespace lanling {
namespace {

// member points into InstallationSettings, so a single loop can read or write any field. secret
// only changes how Describe prints the value.
struct Field {
  std::string_view key;
  std::string InstallationSettings::*member;
  std::string_view default_value;  // empty: the installation must supply it
  bool secret;
};

// A member with no row here is never loaded, saved or described. Row order fixes the order of the
// saved entries and of Describe's lines.
constexpr std::array kFields = {
    Field{"WebHost", &InstallationSettings::web_host, "wx.qq.com", false},
    Field{"WebHost2", &InstallationSettings::web_host2, "wx2.qq.com", false},
    Field{"LoginHost", &InstallationSettings::login_host, "login.wx.qq.com", false},
    Field{"QrHost", &InstallationSettings::qr_host, "login.weixin.qq.com", false},
    Field{"PushHost", &InstallationSettings::push_host, "webpush.wx.qq.com", false},
    Field{"PushHost2", &InstallationSettings::push_host2, "webpush.wx2.qq.com", false},
    Field{"AppId", &InstallationSettings::app_id, "wx782c26e4c19acffb", false},
    Field{"DesktopExtspam", &InstallationSettings::desktop_extspam, "", false},
    Field{"SpeechTokenHost", &InstallationSettings::speech_token_host, "aip.baidubce.com", false},
    Field{"SpeechHost", &InstallationSettings::speech_host, "tsn.baidu.com", false},
    Field{"SpeechClientId", &InstallationSettings::speech_client_id, "", false},
    Field{"SpeechClientSecret", &InstallationSettings::speech_client_secret, "", true},
    Field{"VersionHost", &InstallationSettings::version_host, "", false},
    Field{"IpHost", &InstallationSettings::ip_host, "", false},
    Field{"ProbeUrl", &InstallationSettings::probe_url, "http://www.baidu.com/", false},
    Field{"MailServer", &InstallationSettings::mail_server, "", false},
    Field{"MailAccount", &InstallationSettings::mail_account, "", false},
    Field{"MailPassword", &InstallationSettings::mail_password, "", true},
    Field{"Mailbox", &InstallationSettings::mailbox, "", false},
    Field{"CaFile", &InstallationSettings::ca_file, "", false},
};

}  // namespace

const std::string& InstallationSection() {
  // Built once, on the first call, under the language's thread-safe static initialisation.
  static const std::string section = Gbk("安装");
  return section;
}

InstallationSettings LoadInstallationSettings() {
  InstallationSettings settings;
  for (const Field& field : kFields) {
    // Reading with an empty default and then testing for empty gives an absent key and a blank
    // value the same treatment. Rows whose default is empty stay empty.
    std::string value = ReadSettingIn(InstallationSection(), field.key, "");
    // A blank host is never meant: it stands for "not configured".
    settings.*field.member = value.empty() ? std::string(field.default_value) : std::move(value);
  }
  return settings;
}

bool SaveInstallationSettings(const InstallationSettings& settings) {
  // Sized from the table, so a new row needs no change here.
  std::array<SettingEntry, kFields.size()> entries;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    entries[i] = {kFields[i].key, settings.*kFields[i].member};
  }
  // One replacement: a program started meanwhile never reads half a section (hosts without the
  // CA file that makes them trusted, say).
  return WriteSettingsIn(InstallationSection(), entries);
}

std::filesystem::path ExtraCaPath(const InstallationSettings& settings) {
  // An empty setting stays an empty path and is never converted.
  return settings.ca_file.empty() ? std::filesystem::path() : PathFromGbk(settings.ca_file);
}

std::string Describe(const InstallationSettings& settings) {
  std::string text;
  for (const Field& field : kFields) {
    const std::string& value = settings.*field.member;
    text += field.key;
    text += '=';
    if (field.secret) {
      text += value.empty() ? "(none)" : "(set)";
    } else {
      text += value;
    }
    text += '\n';
  }
  return text;
}

}  // namespace lanling
