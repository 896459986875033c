// Connectivity: the probe, the start-up worker that waits for the network and puts the first
// login code on screen, the watch that ends the program when the network is gone, and the
// online time shown while signed in.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/app_context.h"

namespace lanling {

// Opens `url` with the user agent "test", past every cache; true when the page could be opened
// (a final status below 400) within `timeout`.
[[nodiscard]] bool ConnectivityProbe(std::string_view url, std::chrono::milliseconds timeout,
                                     std::stop_token stop = {});

// Waits for the network, shows the first login code, starts the login workers and the network
// watch, then runs the version check.
void StartupWorker(AppContext& app, std::stop_token stop);

// Probes every few seconds while the network is there. A failed probe is confirmed by a second
// one; then the sync worker is stopped (after a payment in progress), the window shows the loss,
// the session is signed out and NoticeWindow tells the owner. With 网络恢复后自动重启 = "1" the
// notice then steps aside: the sign-in workers are stopped, the watch probes at its waiting pace
// with the tray in place, and once the network is back RestartNoticeWindow restarts the program
// as after a drop. Otherwise the notice ends the program.
void NetworkWatchWorker(AppContext& app, std::stop_token stop);

// One second more of online time, and its text ("在线时长：1小时2分钟").
[[nodiscard]] OnlineTime NextOnlineTime(OnlineTime time);
[[nodiscard]] std::string OnlineTimeText(const OnlineTime& time);

// Routes MainWindow's 时钟1 to the online-time tick and makes every login-code refresh restart
// the network watch.
void RegisterNetworkWatch(AppContext& app);

}  // namespace lanling
