#include "ui/main_window.h"

#include "support/gbk.h"

namespace lanling::main_window {

std::string TitleText(TitleState state) {
  std::string_view word;
  switch (state) {
    case TitleState::kNotScanned:
      word = "未扫描";
      break;
    case TitleState::kScanned:
      word = "已扫描";
      break;
    case TitleState::kLoggingIn:
      word = "登录中";
      break;
    case TitleState::kOnline:
      word = "在线中";
      break;
    case TitleState::kNetworkUp:
      word = "已联网";
      break;
    case TitleState::kNetworkDown:
      word = "未联网";
      break;
    case TitleState::kDropped:
      word = "已掉线";
      break;
    case TitleState::kRestarting:
      word = "重启中";
      break;
    case TitleState::kClosing:
      word = "关闭中";
      break;
  }
  // Two blanks after the name: the title strip has always read that way.
  return Gbk("岚铃  -- [ " + std::string(word) + " ]");
}

bool VoiceSwitchOn(const WindowLayer& layer) { return layer.IsVisible(kVoiceOn); }

bool RecordSwitchOn(const WindowLayer& layer) { return layer.IsVisible(kRecordOn); }

}  // namespace lanling::main_window
