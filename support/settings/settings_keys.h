// The keys of the sections 设置 and 转发 and the texts the program writes into them. Everything in
// settings_text is UTF-8 source text: keys go through SettingName (GBK, converted once), texts
// through Gbk() before they are written or compared with what was read.
#pragma once

#include <string>
#include <string_view>

#include "support/settings/settings_store.h"

namespace lanling {

enum class Setting {
  kDisclaimer,     // "0": the disclaimer was accepted; anything else or nothing: not yet
  kHead,           // spoken before the amount
  kTail,           // spoken after the amount
  kShopName,       // spoken in the welcome
  kRestart,        // "1" while a self-restart is under way
  kWelcomeVoice,   // "1": welcome and window messages are spoken
  kWindowMessage,  // the message of the next notice or confirmation window
  kContact,        // the user's contact number for feedback mail
  // "1": after a network loss the program waits for the network and restarts; else it ends
  kNetworkRestart,
  kDesktopLogin,  // "1": the account signs in in desktop mode (the web login refused it)
};

// The section 转发: where payments are forwarded to. A key or secret is never logged or shown.
enum class ForwardSetting {
  kMonitorOn,       // "1": payments go to the payment gateway's monitor interface
  kMonitorAddress,  // the gateway's address, e.g. http://pay.example.com
  kMonitorKey,      // the communication key the gateway signs with
  kWebhookOn,       // "1": payments go to the signed webhook
  kWebhookAddress,
  kWebhookSecret,
  kMonitorOrderMinutes,  // how long the gateway keeps an order open: no push after that
};

namespace settings_text {
inline constexpr std::string_view kDisclaimerKey = "是否已经同意免责协议";
inline constexpr std::string_view kHeadKey = "头";
inline constexpr std::string_view kTailKey = "尾";
inline constexpr std::string_view kShopNameKey = "店名";
inline constexpr std::string_view kRestartKey = "重启";
inline constexpr std::string_view kWelcomeVoiceKey = "是否启用欢迎语音";
inline constexpr std::string_view kWindowMessageKey = "窗口提示语";
inline constexpr std::string_view kContactKey = "QQ联系方式";
inline constexpr std::string_view kNetworkRestartKey = "网络恢复后自动重启";
inline constexpr std::string_view kDesktopLoginKey = "桌面模式登录";

inline constexpr std::string_view kForwardSection = "转发";
inline constexpr std::string_view kMonitorOnKey = "监控端开启";
inline constexpr std::string_view kMonitorAddressKey = "监控端地址";
inline constexpr std::string_view kMonitorKeyKey = "通讯密钥";
inline constexpr std::string_view kWebhookOnKey = "回调开启";
inline constexpr std::string_view kWebhookAddressKey = "回调地址";
inline constexpr std::string_view kWebhookSecretKey = "回调密钥";
inline constexpr std::string_view kMonitorOrderMinutesKey = "订单有效分钟";

// What the readers fall back to.
inline constexpr std::string_view kDisclaimerDefault = "1";
inline constexpr std::string_view kHeadDefault = "微信收款到账、";
inline constexpr std::string_view kTailDefault = "元、、、欢迎再次光临！";
inline constexpr std::string_view kRestartDefault = "0";
inline constexpr std::string_view kWelcomeVoiceDefault = "1";
inline constexpr std::string_view kNetworkRestartDefault = "1";
inline constexpr std::string_view kForwardOnDefault = "0";
inline constexpr std::string_view kMonitorOrderMinutesDefault = "5";

// What the defaults button writes (the tail ends in "、" there, not "！").
inline constexpr std::string_view kDefaultsButtonTail = "元、、、欢迎再次光临、";

// Window messages, each written just before the window that shows it opens.
inline constexpr std::string_view kDropMessage =
    "微信掉线啦~~，5秒后将为您重启监控系统，请注意扫描！";
inline constexpr std::string_view kNoNetworkMessage =
    "当前没有检测到网络连接，请检查网络后再启动程序！";
// The same loss when the program waits for the network and restarts itself once it is back.
inline constexpr std::string_view kNetworkWaitMessage =
    "当前没有检测到网络连接，网络恢复后将为您自动重启监控系统！";
inline constexpr std::string_view kNetworkBackMessage =
    "网络已恢复，5秒后将为您重启监控系统，请注意扫描！";
inline constexpr std::string_view kSecondInstanceMessage = "你已经打开 【岚铃】该程序了！";
inline constexpr std::string_view kCloseWhileOnlineMessage =
    "用户已经挂载在线；是否继续关闭程序系统？";
inline constexpr std::string_view kReloginMessage = "请确认是否重新登录？";
}  // namespace settings_text

// The GBK key of `setting`, converted once.
[[nodiscard]] const std::string& SettingName(Setting setting);

[[nodiscard]] inline std::string ReadSetting(Setting setting, std::string_view default_value) {
  return ReadSetting(SettingName(setting), default_value);
}
inline bool WriteSetting(Setting setting, std::string_view value) {
  return WriteSetting(SettingName(setting), value);
}

// The GBK names of the section 转发 and of its keys, converted once.
[[nodiscard]] const std::string& ForwardSection();
[[nodiscard]] const std::string& SettingName(ForwardSetting setting);

[[nodiscard]] inline std::string ReadSetting(ForwardSetting setting,
                                             std::string_view default_value) {
  return ReadSettingIn(ForwardSection(), SettingName(setting), default_value);
}
inline bool WriteSetting(ForwardSetting setting, std::string_view value) {
  return WriteSettingIn(ForwardSection(), SettingName(setting), value);
}

}  // namespace lanling
