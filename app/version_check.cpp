/*
 * Checks the version page once and reports on the main window's notice line. An unanswered probe
 * shows "no update found". A newer version with a reachable download address shows the update
 * button, and an equal version turns the line green. The version and address are stored in the app
 * state, where the update window's creation and download handlers read them; cancelling or closing
 * that window brings the button back.
 */
#include "app/version_check.h"

#include "support/net/curl_transfer.h"
#include "support/net/http_fetch.h"
#include "support/text/gbk.h"
#include "support/text/text.h"
#include "ui/dialog_windows.h"
#include "ui/main_window.h"

namespace lanling {
namespace {

namespace mw = main_window;
namespace uw = update_window;

std::string VersionPageUrl(const AppContext& app) {
  return "http://" + app.installation.version_host + "/wechatver.html";
}

void UpdateCreated(AppContext& app) {
  app.ui().SetText(uw::kVersionText, "软件更新至："_gbk + app.state.version().latest + " 版本"_gbk);
}

void UpdateDownload(AppContext& app) {
  app.platform.urls.OpenUrl(app.state.version().download_address);
  app.ui().Show(mw::kUpdateButton);
  app.ui().Close(kUpdateWindow);
}

void UpdateCancel(AppContext& app) {
  app.ui().Show(mw::kUpdateButton);
  app.ui().Activate(kMainWindow);
  // Cancel, close and the window's close query all end here, so the button stays reachable for a
  // later download.
  app.ui().Close(kUpdateWindow);
}

}  // namespace

bool HeadProbe(std::string_view url, std::stop_token stop) {
  curl::Request request;
  request.url = std::string(url);
  request.verb = "HEAD";
  request.stop = std::move(stop);
  const curl::Reply reply = curl::Perform(request);
  return reply.ok() && reply.status == 200;
}

VersionInfo ReadVersionPage(std::string_view page) {
  VersionInfo info;
  // Each field is the text between two fixed markers of the page.
  info.latest = TextBetween(page, "<span>", "</span></div></br>");
  info.download_address = TextBetween(page, "<div>下载地址：<span>"_gbk, "</span></div>");
  return info;
}

void CheckVersion(AppContext& app, std::stop_token stop) {
  WindowLayer& ui = app.ui();
  const std::string page_url = VersionPageUrl(app);
  if (!HeadProbe(page_url, stop)) {
    // After a stop nothing is written to the window.
    if (stop.stop_requested()) return;
    ui.SetTextColor(mw::kNoticeLine, kGrey);
    ui.SetText(mw::kNoticeLine, "未获取到版本更新！"_gbk);
    ui.Hide(mw::kUpdateButton);
    return;
  }
  HttpFetchArgs args;
  args.stop = stop;
  const VersionInfo info = ReadVersionPage(HttpFetch(page_url, args));
  if (stop.stop_requested()) return;
  // Stored before the comparison, so the update window shows this version and address.
  app.state.set_version(info);
  const std::string current(kVersionName);
  // A different version is announced only when its download address also answers 200. If the
  // versions differ and the address does not answer, the notice line is left as it was.
  if (current != info.latest && HeadProbe(info.download_address, stop)) {
    ui.SetTextColor(mw::kNoticeLine, kGrey);
    ui.SetText(mw::kNoticeLine,
               "发现新版本！   目前版本："_gbk + current + "      最新版本："_gbk + info.latest);
    ui.Show(mw::kUpdateButton);
  } else if (current == info.latest) {
    ui.SetTextColor(mw::kNoticeLine, kGreen);
    ui.SetText(mw::kNoticeLine, "当前为最新版本！   （目前最新版本：  "_gbk + current + " ）"_gbk);
    ui.Hide(mw::kUpdateButton);
  }
}

void RegisterVersionHandlers(AppContext& app) {
  WindowLayer& ui = app.ui();
  AppContext* shared = &app;
  ui.On(mw::kUpdateButton, Event::kClick, [&ui](const EventArgs&) {
    ui.Hide(mw::kUpdateButton);
    (void)ui.Open(kUpdateWindow, OpenMode::kModal);
  });
  ui.On({kUpdateWindow, ""}, Event::kCreated,
        [shared](const EventArgs&) { UpdateCreated(*shared); });
  ui.On(uw::kDownloadButton, Event::kClick,
        [shared](const EventArgs&) { UpdateDownload(*shared); });
  for (const ControlId button : {uw::kCancelButton, uw::kCloseButton}) {
    ui.On(button, Event::kClick, [shared](const EventArgs&) { UpdateCancel(*shared); });
  }
  ui.On({kUpdateWindow, ""}, Event::kCloseQuery,
        [shared](const EventArgs&) { UpdateCancel(*shared); });
}

}  // namespace lanling
