#include "ui/main_window.h"

#include <array>

#include "support/text/gbk.h"

namespace lanling::main_window {

std::string TitleText(TitleState state) {
  // In the order of TitleState.
  static constexpr std::array<std::string_view, 9> kWords{
      "未扫描", "已扫描", "登录中", "在线中", "已联网", "未联网", "已掉线", "重启中", "关闭中"};
  // Two blanks after the name: the title strip has always read that way.
  return Gbk("岚铃  -- [ " + std::string(kWords[static_cast<std::size_t>(state)]) + " ]");
}

bool VoiceSwitchOn(const WindowLayer& layer) { return layer.IsVisible(kVoiceOn); }

bool RecordSwitchOn(const WindowLayer& layer) { return layer.IsVisible(kRecordOn); }

}  // namespace lanling::main_window
