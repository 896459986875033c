/*
 * Draws the red badge shown after a drop and runs the program's answer to a server-ended session.
 * EndSession decides whether to handle the drop now or park it while a restart the user asked for
 * is running. A parked drop is taken back either by EndSession itself, when the restart flag has
 * already cleared, or by RaiseDropAfterCancel, which runs EndSession again on a worker. HandleDrop
 * switches the main window to the dropped view, leaves the drop message in the settings and blocks
 * on the modal restart notice. The process-wide flags RestartInProgress and DropAwaitingAnswer are
 * the state the two paths share.
 */
#include "session/drop_handling.h"

#include <cstdint>
#include <cstdlib>

#include "support/formats/image_convert.h"
#include "support/runtime/process_flags.h"
#include "support/settings/settings_keys.h"
#include "support/text/gbk.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling {
namespace {

constexpr std::uint32_t kBadgeSize = 15;

// Clamps the point into the inner square from 3 to 11 and accepts it when it lies within the
// radius of that clamped point, so only the four corners are cut. Example: (0,0) clamps to (3,3),
// distance squared 18 > 9, outside; (1,3) clamps to (3,3), distance squared 4, inside.
bool InsideRoundedSquare(int x, int y) {
  // Corners cut with a radius of 3 pixels.
  constexpr int kRadius = 3;
  constexpr int kLast = static_cast<int>(kBadgeSize) - 1;
  const int cx = x < kRadius ? kRadius : (x > kLast - kRadius ? kLast - kRadius : x);
  const int cy = y < kRadius ? kRadius : (y > kLast - kRadius ? kLast - kRadius : y);
  const int dx = x - cx;
  const int dy = y - cy;
  return dx * dx + dy * dy <= kRadius * kRadius;
}

// Only x and y from 4 to 10 qualify. A pixel counts when it is within 1 of the diagonal where x
// equals y, or of the one where x plus y equals 14. Example: (5,9) gives x + y - 14 = 0, on the
// cross; (4,6) is off both.
bool OnCross(int x, int y) {
  // Two diagonals, two pixels thick, inside a 3-pixel margin.
  constexpr int kMargin = 4;
  constexpr int kLast = static_cast<int>(kBadgeSize) - 1;
  if (x < kMargin || y < kMargin || x > kLast - kMargin || y > kLast - kMargin) return false;
  return std::abs(x - y) <= 1 || std::abs(x + y - kLast) <= 1;
}

std::string DrawDropBadge() {
  RgbaImage image;
  image.width = kBadgeSize;
  image.height = kBadgeSize;
  // Row-major RGBA at 4 bytes a pixel, 900 bytes in all; the zeros leave every pixel the loop
  // skips fully transparent.
  image.pixels.assign(std::size_t{kBadgeSize} * kBadgeSize * 4, 0);
  for (int y = 0; y < static_cast<int>(kBadgeSize); ++y) {
    for (int x = 0; x < static_cast<int>(kBadgeSize); ++x) {
      std::uint8_t* pixel =
          &image.pixels[(static_cast<std::size_t>(y) * kBadgeSize + static_cast<std::size_t>(x)) *
                        4];
      if (!InsideRoundedSquare(x, y)) continue;  // transparent corner
      const bool white = OnCross(x, y);
      pixel[0] = 0xFF;
      pixel[1] = white ? 0xFF : 0x00;
      pixel[2] = white ? 0xFF : 0x00;
      pixel[3] = 0xFF;
    }
  }
  // A failed encoding yields an empty string, and that is then what DropBadgeImage hands out for
  // the whole run.
  return EncodeImage(image, kImagePng).value_or(std::string());
}

}  // namespace

const std::string& DropBadgeImage() {
  // A function-local static: drawn on the first call, with initialisation the language makes
  // thread-safe, and the same string returned after that.
  static const std::string badge = DrawDropBadge();
  return badge;
}

void HandleDrop(SessionContext& context, std::stop_token stop) {
  using namespace main_window;
  WindowLayer& ui = context.ui;
  ui.SetPicture(kQrBadge, DropBadgeImage());
  ui.SetInterval(kOnlineTimer, 0);
  ui.SetText(kOnlineTime, "");
  ui.SetText(kTitle, TitleText(TitleState::kDropped));
  ui.Hide(kReloginButton);
  ui.Show(kStatusLine);
  ui.Show(kCountdown);
  ui.SetTextColor(kStatusLine, kRed);
  ui.SetText(kStatusLine, "正在尝试重启系统"_gbk);
  // Nothing to do when the file cannot be written: the notice shows what the key held before.
  (void)WriteSetting(Setting::kWindowMessage, Gbk(settings_text::kDropMessage));
  (void)ui.Open(kRestartNoticeWindow, OpenMode::kModal, stop);
}

void EndSession(SessionContext& context, std::stop_token stop) {
  context.ui.SetText(main_window::kTitle,
                     main_window::TitleText(main_window::TitleState::kRestarting));
  if (RestartInProgress.load() != 0) {
    // The drop is parked first and the restart flag read again after. A cancel that clears the
    // flag in between therefore cannot miss both the first check and the parked drop.
    DropAwaitingAnswer.store(1);
    // A cancel that cleared the flag before the drop was left for it has missed it: whoever
    // takes the drop back first raises it.
    if (RestartInProgress.load() != 0 || DropAwaitingAnswer.exchange(0) == 0) return;
  }
  // Set before HandleDrop, which does not return until the restart notice closes or a stop comes.
  RestartAfterNotice.store(1);
  NotSignedIn.store(1);
  SessionOnline.store(0);
  HandleDrop(context, stop);
}

void RaiseDropAfterCancel(SessionContext& context) {
  // Exchanging to 0 lets only one of this call and a racing EndSession take the parked drop; when
  // nothing is parked there is nothing to do.
  if (DropAwaitingAnswer.exchange(0) == 0) return;
  // The worker holds a plain pointer, so the context has to outlive it; EndSession on that worker
  // reads the restart flag afresh.
  SessionContext* shared = &context;
  (void)context.workers.Start(WorkerKind::kSync,
                              [shared](std::stop_token stop) { EndSession(*shared, stop); });
}

}  // namespace lanling
