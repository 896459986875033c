// Every way the program ends or restarts itself: the two countdown notices, the confirmation
// window, the close and re-login buttons, the tray menu's force restart and force close, and the
// system's close of the main window. Each path first lets a payment in progress finish. One
// ending runs at a time; its waits (payments, sign-out, workers) run on a thread of their own
// while the calling thread waits through the window layer, so the interface thread keeps serving
// the windows.
#pragma once

#include "app/app_context.h"

namespace lanling {

// Closes the payment gate, waits (up to the pacing's patience) for a payment in progress to be
// listed, announced and saved, then stops the sync worker, which lists and saves the rest of a
// reply it fetched without announcing it. Every exit path runs it first.
void FinishPayments(AppContext& app);

// Signs the session out, once per run whoever asks, giving up after the pacing's limit.
void SignOut(AppContext& app);

// Ends the process (exit code 0) after FinishPayments, the network watch's stop and the tray
// icon's removal.
void ExitProgram(AppContext& app);
// Restarts the program (Restart (1)) after the same three steps. When no restart can be
// arranged it says so on the status line and by voice, and returns.
void RestartProgram(AppContext& app);

// Routes the events of NoticeWindow, RestartNoticeWindow and ConfirmWindow, the close and
// re-login buttons, the menu items 强制重启 and 强制关闭 and the main window's close query.
void RegisterExitHandlers(AppContext& app);

}  // namespace lanling
