// How fast the login workers go. The defaults are the program's; tests shorten them.
#pragma once

#include <chrono>

#include "session/round_pacing.h"
#include "support/runtime/stop_wait.h"

namespace lanling {

struct LoginPacing {
  // One step of the QR countdown; a code lives 59 of them.
  std::chrono::milliseconds countdown_tick{1000};
  // Pause after a poll that got no usable answer (or a failed ticket exchange). It doubles up to
  // the cap and falls back at the next good answer, so a dead network is not hammered: each
  // failed HTTPS attempt costs some 25 ms of CPU in connection set-up alone.
  std::chrono::milliseconds failed_poll_pause{4000};
  std::chrono::milliseconds failed_poll_pause_cap{8000};
  // The login host holds a poll until something happens; polls it answers at once, whatever
  // their code, start at least this far apart.
  std::chrono::milliseconds quick_reply_spacing{1000};
  // How long "数据获取成功" stays on the status line.
  std::chrono::milliseconds success_notice{1000};
  // How the poll worker pauses; tests watch the pauses through it.
  PauseFunction pause = WaitFor;
};

}  // namespace lanling
