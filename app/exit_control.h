// Every way the program ends or restarts itself: the two countdown notices, the confirmation
// window, the close and re-login buttons, the tray menu's force restart and force close, and the
// system's close of the main window. Each path first lets a payment in progress finish.
#pragma once

#include "app/app_context.h"

namespace lanling {

// Closes the payment gate, waits (up to the pacing's patience) for a payment in progress to be
// listed, announced and saved, then stops the sync worker. Every exit path runs it first.
void FinishPayments(AppContext& app);

// Ends the process (exit code 0) after FinishPayments and the tray icon's removal.
void ExitProgram(AppContext& app);
// Restarts the program (Restart (1)) after FinishPayments and the tray icon's removal. When no
// restart can be arranged it says so on the status line and by voice, and returns.
void RestartProgram(AppContext& app);

// Routes the events of NoticeWindow, RestartNoticeWindow and ConfirmWindow, the close and
// re-login buttons, the menu items 强制重启 and 强制关闭 and the main window's close query.
void RegisterExitHandlers(AppContext& app);

}  // namespace lanling
