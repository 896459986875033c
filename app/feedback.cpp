#include "app/feedback.h"

#include <stdlib.h>

#include <filesystem>

#include "app/network_watch.h"
#include "app/smtp_mail.h"
#include "support/formats/image_convert.h"
#include "support/net/http_fetch.h"
#include "support/runtime/stop_wait.h"
#include "support/settings/atomic_file.h"
#include "support/settings/program_paths.h"
#include "support/settings/settings_keys.h"
#include "support/text/gbk.h"
#include "support/text/text.h"
#include "ui/feedback_window.h"
#include "ui/main_window.h"

namespace lanling {
namespace {

namespace fw = feedback_window;
using std::chrono::milliseconds;

constexpr Rgb kCountdownColor = 0xFF5080;
constexpr int kReconnectSeconds = 15;
constexpr int kSpinnerLeftConnected = 428;
constexpr int kSpinnerLeftRetrying = 358;
constexpr milliseconds kMailConnectTimeout{2000};

MailAccount Account(const AppContext& app) { return MailAccountFrom(app.installation); }

void StartWorker(AppContext& app, WorkerKind kind, void (*body)(AppContext&, std::stop_token)) {
  AppContext* shared = &app;
  (void)app.workers().Start(kind, [shared, body](std::stop_token stop) { body(*shared, stop); });
}

void IpLookupWorker(AppContext& app, std::stop_token stop) {
  HttpFetchArgs args;
  args.stop = stop;
  const std::string page = HttpFetch("http://" + app.installation.ip_host + "/", args);
  if (stop.stop_requested()) return;
  auto [ip, place] = ReadIpPage(page);
  app.state.set_feedback_ip(std::move(ip), std::move(place));
}

void ReconnectWorker(AppContext& app, std::stop_token stop) {
  WindowLayer& ui = app.ui();
  ui.SetInterval(fw::kReconnectTimer, fw::kReconnectTickMs);
  app.state.reconnect_countdown = kReconnectSeconds;
  ui.SetTextColor(fw::kMailStatus, kGrey);
  ui.SetAlignment(fw::kMailStatus, Align::kLeft);
  const std::string trying = "                    正在尝试重新连接邮箱服务器"_gbk;
  for (;;) {
    app.state.reconnect_busy = 1;
    if (app.state.reconnect_countdown.load() <= 0 || stop.stop_requested()) break;
    ui.SetText(fw::kMailStatus, trying + ".");
    if (CheckMailLogin(Account(app), kMailConnectTimeout, stop)) {
      ui.SetInterval(fw::kReconnectTimer, 0);
      ui.Hide(fw::kSpinner);
      ui.Show(fw::kSendButton);
      ui.Show(fw::kCrossButton);
      ui.Show(fw::kCloseButton);
      app.state.reconnect_busy = 0;
      ui.SetTextColor(fw::kMailStatus, kGreen);
      ui.SetAlignment(fw::kMailStatus, Align::kRight);
      ui.SetText(fw::kMailStatus, "成功连接邮箱服务器！"_gbk);
      ui.SetText(fw::kCountdownNote, "");
      StartWorker(app, WorkerKind::kIpLookup, &IpLookupWorker);
      return;
    }
    if (!WaitFor(stop, milliseconds(200))) break;
    ui.SetText(fw::kMailStatus, trying + "....");
    if (!WaitFor(stop, milliseconds(200))) break;
  }
  if (stop.stop_requested()) return;
  ui.SetEnabled(main_window::kFeedbackButton, true);
  ui.Close(kFeedbackWindow);
}

// What the window shows when the mail server did not take us; the reconnect worker takes over.
void ShowNotConnected(AppContext& app, std::stop_token stop) {
  WindowLayer& ui = app.ui();
  ui.Hide(fw::kSendButton);
  ui.SetTextColor(fw::kMailStatus, kGrey);
  ui.Show(fw::kCrossButton);
  ui.Hide(fw::kCloseButton);
  ui.MoveLeft(fw::kSpinner, kSpinnerLeftRetrying);
  (void)ui.Wait(milliseconds(100), stop);
  ui.Show(fw::kSpinner);
  StartWorker(app, WorkerKind::kReconnect, &ReconnectWorker);
}

void ConnectionTestWorker(AppContext& app, std::stop_token stop) {
  WindowLayer& ui = app.ui();
  if (!ConnectivityProbe(app.installation.probe_url, app.pacing.probe_timeout, stop)) return;
  StartWorker(app, WorkerKind::kIpLookup, &IpLookupWorker);
  const bool connected = CheckMailLogin(Account(app), kMailConnectTimeout, stop);
  if (stop.stop_requested()) return;
  ui.SetText(fw::kMailStatus, "");
  if (!connected) {
    ShowNotConnected(app, stop);
    return;
  }
  ui.SetTextColor(fw::kMailStatus, kTeal);
  ui.Show(fw::kCloseButton);
  ui.Show(fw::kSendButton);
  ui.Show(fw::kCrossButton);
  ui.Hide(fw::kSpinner);
  ui.MoveLeft(fw::kSpinner, kSpinnerLeftConnected);
}

// A folder of our own for the screenshot, readable by us alone; removed with its files.
class PrivateFolder final {
 public:
  PrivateFolder() {
    std::string pattern = (TempDirectory() / "lanling-shot-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~PrivateFolder() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string FeedbackType(const WindowLayer& ui) {
  if (ui.IsChecked(fw::kSuggestionRadio)) return "意见反馈"_gbk;
  if (ui.IsChecked(fw::kErrorRadio)) return "错误反馈"_gbk;
  return {};
}

void SendWorker(AppContext& app, std::stop_token stop) {
  WindowLayer& ui = app.ui();
  ui.Hide(fw::kCloseButton);
  ui.Hide(fw::kCrossButton);
  MailMessage message;
  message.subject = "岚铃--【反馈内容】"_gbk;
  const auto [ip, place] = app.state.feedback_ip();
  message.body = FeedbackBody(FeedbackType(ui), ui.Text(fw::kContentEdit), ip, place,
                              ui.Text(fw::kContactEdit));
  std::string failure;
  {
    // Both screenshot files go with the folder, sent or not, before the window tells the result.
    PrivateFolder shot;
    const std::string chosen = ui.Text(fw::kAttachmentPath);
    if (!chosen.empty()) {
      message.attachment = chosen;
    } else if (!shot.path().empty()) {
      const std::string png = app.platform.screen.GrabScreenPng();
      std::string jpeg;
      const std::filesystem::path png_path = shot.path() / "jt.png";
      const std::filesystem::path jpeg_path = shot.path() / "jt.jpg";
      if (!png.empty() && ReplaceFileAtomically(png_path, png, 0600, FileSync::kOff) &&
          ConvertImage(png, kImageJpeg, jpeg_path.string(), jpeg)) {
        message.attachment = jpeg_path;
      }
    }
    failure = SendMail(Account(app), message, stop);
  }
  if (stop.stop_requested()) return;
  ui.Show(fw::kSendButton);
  ui.Hide(fw::kSpinner);
  ui.Show(fw::kCloseButton);
  ui.Show(fw::kCrossButton);
  if (!failure.empty()) {
    // The owner's text stays for another try.
    ui.SetTextColor(fw::kMailStatus, kRed);
    ui.SetText(fw::kMailStatus, "发送失败，请稍后再试！     "_gbk);
    return;
  }
  ui.SetTextColor(fw::kMailStatus, kTeal);
  ui.SetText(fw::kContentEdit, "");
  ui.SetText(fw::kAttachmentPath, "");
  ui.SetText(fw::kAttachmentSize, "");
  ui.SetText(fw::kMailStatus, "发送成功！     "_gbk);
}

void FileSizeWorker(AppContext& app, std::stop_token stop) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(app.ui().Text(fw::kAttachmentPath), error);
  if (stop.stop_requested()) return;
  app.ui().SetText(fw::kAttachmentSize, FileSizeText(error ? 0 : size));
}

void Created(AppContext& app) {
  WindowLayer& ui = app.ui();
  app.state.reconnect_busy = 0;
  const std::string contact = ReadSetting(Setting::kContact, "");
  if (!contact.empty()) ui.SetText(fw::kContactEdit, contact);
  ui.SetText(fw::kMailStatus, "正在连接邮箱服务器.."_gbk);
  ui.SetTextColor(fw::kMailStatus, kGrey);
  // Only now: a quick connection test must not have its result overwritten by this text.
  StartWorker(app, WorkerKind::kFeedbackConnect, &ConnectionTestWorker);
}

void Send(AppContext& app) {
  WindowLayer& ui = app.ui();
  if (ui.Text(fw::kContentEdit).empty()) {
    ui.SetText(fw::kMailStatus, "请填写您的反馈内容！"_gbk);
    return;
  }
  if (ui.Text(fw::kContactEdit).empty()) {
    ui.SetText(fw::kMailStatus, "请填写您的联系方式！"_gbk);
    return;
  }
  if (!CheckMailLogin(Account(app), kMailConnectTimeout)) {
    ShowNotConnected(app, {});
    return;
  }
  ui.Show(fw::kSpinner);
  ui.Hide(fw::kSendButton);
  ui.MoveLeft(fw::kSpinner, kSpinnerLeftConnected);
  ui.SetText(fw::kMailStatus, "发送中...      "_gbk);
  StartWorker(app, WorkerKind::kFeedbackSend, &SendWorker);
}

void CloseFeedback(AppContext& app, bool cross) {
  WindowLayer& ui = app.ui();
  const std::string contact = ui.Text(fw::kContactEdit);
  if (!contact.empty()) (void)WriteSetting(Setting::kContact, contact);
  ui.SetEnabled(main_window::kFeedbackButton, true);
  if (app.state.reconnect_busy.load() == 0) ui.Close(kFeedbackWindow);
  ui.SetInterval(fw::kReconnectTimer, 0);
  ui.SetText(fw::kCountdownNote, "已经进行手动关闭该窗口"_gbk);
  if (cross) ui.SetTextColor(fw::kCountdownNote, kGreen);
  // Last: an ended countdown lets the reconnect worker close the window, note and all.
  app.state.reconnect_countdown = 0;
}

void ReconnectTick(AppContext& app) {
  WindowLayer& ui = app.ui();
  ui.SetInterval(fw::kReconnectTimer, 0);
  const int left = --app.state.reconnect_countdown;
  ui.SetTextColor(fw::kCountdownNote, kCountdownColor);
  ui.SetText(fw::kCountdownNote,
             "* "_gbk + std::to_string(left) + "s后未连接邮箱服务器将自动关闭该窗口"_gbk);
  if (left > 0) ui.SetInterval(fw::kReconnectTimer, fw::kReconnectTickMs);
}

}  // namespace

std::string FileSizeText(std::uintmax_t bytes) {
  std::string text = std::to_string(bytes) + " 字节"_gbk;
  if (bytes > 1024) {
    const std::uintmax_t kb = bytes / 1024;
    text = std::to_string(kb) + " KB";
    if (kb > 1024) text = std::to_string(kb / 1024) + " MB";
  }
  return "文件大小："_gbk + text;
}

std::string FeedbackBody(std::string_view type, std::string_view content, std::string_view ip,
                         std::string_view place, std::string_view contact) {
  return "\r\n【反馈类型："_gbk + std::string(type) + "】\r\n"_gbk + std::string(content) +
         "\r\n\r\n\r\n局域网IP："_gbk + std::string(ip) + "\r\n所属地址："_gbk +
         std::string(place) + "\r\n联系他QQ："_gbk + std::string(contact);
}

std::pair<std::string, std::string> ReadIpPage(std::string_view page) {
  std::string ip = TextBetween(page, "您当前的IP为：<span class=\"red\">"_gbk, "</span></p>");
  std::string place = TextBetween(page, "该IP所在地为：<span>"_gbk, "</span></p>");
  for (std::size_t at = place.find("&nbsp;"); at != std::string::npos;
       at = place.find("&nbsp;", at + 2)) {
    place.replace(at, 6, "  ");
  }
  return {std::move(ip), std::move(place)};
}

void RegisterFeedbackHandlers(AppContext& app) {
  WindowLayer& ui = app.ui();
  AppContext* shared = &app;
  ui.On({kFeedbackWindow, ""}, Event::kCreated, [shared](const EventArgs&) { Created(*shared); });
  ui.On(fw::kBrowseButton, Event::kClick, [shared](const EventArgs&) {
    const auto chosen =
        shared->platform.files.ChooseFile(ProgramDirectory(), "请选择图片文件上传"_gbk);
    if (!chosen) return;
    shared->ui().SetText(fw::kAttachmentPath, chosen->string());
    StartWorker(*shared, WorkerKind::kFileSize, &FileSizeWorker);
  });
  ui.On(fw::kRemoveButton, Event::kClick, [&ui](const EventArgs&) {
    ui.SetText(fw::kAttachmentPath, "");
    ui.SetText(fw::kAttachmentSize, "");
  });
  ui.On(fw::kSuggestionRadio, Event::kClick, [&ui](const EventArgs&) {
    (void)ui.Wait(milliseconds(300));
    ui.SetChecked(fw::kErrorRadio, false);
  });
  ui.On(fw::kErrorRadio, Event::kClick,
        [&ui](const EventArgs&) { ui.SetChecked(fw::kSuggestionRadio, false); });
  ui.On(fw::kContentEdit, Event::kContentChanged, [&ui](const EventArgs&) {
    const std::string content = ui.Text(fw::kContentEdit);
    ui.SetText(fw::kMailStatus, content.empty() ? "请填写您的反馈内容！"_gbk : std::string());
    const std::size_t used = std::min<std::size_t>(content.size(), fw::kContentMaxBytes);
    ui.SetText(fw::kCharactersLeft, std::to_string((fw::kContentMaxBytes - used) / 2));
  });
  ui.On(fw::kContactEdit, Event::kContentChanged, [&ui](const EventArgs&) {
    ui.SetText(fw::kMailStatus,
               ui.Text(fw::kContactEdit).empty() ? "请填写您的联系方式！"_gbk : std::string());
  });
  ui.On(fw::kSendButton, Event::kClick, [shared](const EventArgs&) { Send(*shared); });
  ui.On(fw::kReconnectTimer, Event::kTick, [shared](const EventArgs&) { ReconnectTick(*shared); });
  ui.On(fw::kCloseButton, Event::kClick,
        [shared](const EventArgs&) { CloseFeedback(*shared, false); });
  // Every mail request opens and closes its own connection: the cross has none left to close.
  ui.On(fw::kCrossButton, Event::kClick,
        [shared](const EventArgs&) { CloseFeedback(*shared, true); });
  // Esc and the system's close keep the contact and give the main window its button back.
  ui.On({kFeedbackWindow, ""}, Event::kCloseQuery,
        [shared](const EventArgs&) { CloseFeedback(*shared, true); });
}

}  // namespace lanling
