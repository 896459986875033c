/*
 * Converts the UTF-8 key texts to GBK once, on first use. Each caller gets a reference into a
 * static array indexed by enum value.
 */
#include "support/settings/settings_keys.h"

#include <array>

#include "support/text/gbk.h"

namespace lanling {

const std::string& SettingName(Setting setting) {
  using namespace settings_text;
  // The order must follow the declaration order of Setting: ten names for ten enumerators.
  static const std::array<std::string, 10> names = {
      Gbk(kDisclaimerKey),     Gbk(kHeadKey),         Gbk(kTailKey),          Gbk(kShopNameKey),
      Gbk(kRestartKey),        Gbk(kWelcomeVoiceKey), Gbk(kWindowMessageKey), Gbk(kContactKey),
      Gbk(kNetworkRestartKey), Gbk(kDesktopLoginKey),
  };
  // The argument must be a declared enumerator, since the index is not checked.
  return names[static_cast<std::size_t>(setting)];
}

const std::string& ForwardSection() {
  static const std::string name = Gbk(settings_text::kForwardSection);
  return name;
}

const std::string& SettingName(ForwardSetting setting) {
  using namespace settings_text;
  // The order must follow ForwardSetting: seven names for seven enumerators.
  static const std::array<std::string, 7> names = {
      Gbk(kMonitorOnKey),           Gbk(kMonitorAddressKey), Gbk(kMonitorKeyKey),
      Gbk(kWebhookOnKey),           Gbk(kWebhookAddressKey), Gbk(kWebhookSecretKey),
      Gbk(kMonitorOrderMinutesKey),
  };
  return names[static_cast<std::size_t>(setting)];
}

}  // namespace lanling
