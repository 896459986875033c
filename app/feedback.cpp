/*
 * Drives the feedback window. Its creation starts a connection test that probes the network,
 * starts the IP lookup and checks the mail login. A failed check hands over to a reconnect worker
 * that retries while a 15-second countdown, ticked on the interface thread, lasts. Send takes the
 * owner's input at the click and gives it to a send worker. Every worker carries the generation of
 * the open it began in, so it writes only into that open's controls. Workers and handlers share
 * the countdown, the reconnecting open, the looked-up IP and the chosen attachment through
 * RunState.
 */
#include "app/feedback.h"

#include <cstdint>
#include <filesystem>

#include "app/network_watch.h"
#include "app/smtp_mail.h"
#include "support/formats/image_convert.h"
#include "support/net/http_fetch.h"
#include "support/runtime/stop_wait.h"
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
// Loaded into reconnect_countdown by the reconnect worker; ReconnectTick takes one off per tick.
constexpr int kReconnectSeconds = 15;
// The spinner's left edge while connected or sending; 358 is its place while retrying.
constexpr int kSpinnerLeftConnected = 428;
constexpr int kSpinnerLeftRetrying = 358;
// Each mail login check or connect waits at most this long.
constexpr milliseconds kMailConnectTimeout{2000};

// Built from the installation settings afresh on each call.
MailAccount Account(const AppContext& app) { return MailAccountFrom(app.installation); }

// One open of the feedback window as its workers see it: they reach the controls of that open
// only, so a worker of a window the owner closed never writes into, or closes, the one opened
// after it.
struct FeedbackOpen {
  AppContext* app;
  std::uint64_t generation;
  // Keeps window and control and puts in this open's generation: w[fw::kMailStatus] still names
  // open 7's status label after the window has been reopened as 8.
  [[nodiscard]] ControlId operator[](ControlId id) const {
    return {id.window, id.control, generation};
  }
};

// The generation at the moment of the call, so a handler's workers belong to the open that was on
// screen when it ran.
FeedbackOpen CurrentOpen(AppContext& app) { return {&app, app.ui().Generation(kFeedbackWindow)}; }

// False once the window is closed or has been reopened under a newer generation.
bool StillOpen(const FeedbackOpen& open) {
  const WindowLayer& ui = open.app->ui();
  return ui.IsOpen(kFeedbackWindow) && ui.Generation(kFeedbackWindow) == open.generation;
}

// The FeedbackOpen is copied into the worker, so the worker keeps its generation whatever the
// window does later.
void StartWorker(const FeedbackOpen& open, WorkerKind kind,
                 void (*body)(const FeedbackOpen&, std::stop_token)) {
  (void)open.app->workers().Start(kind, [open, body](std::stop_token stop) { body(open, stop); });
}

void IpLookupWorker(const FeedbackOpen& open, std::stop_token stop) {
  HttpFetchArgs args;
  args.stop = stop;
  const std::string page = HttpFetch("http://" + open.app->installation.ip_host + "/", args);
  if (stop.stop_requested()) return;
  auto [ip, place] = ReadIpPage(page);
  // A stopped lookup stores nothing; until this runs, SendWorker reads the earlier values, empty
  // at first.
  open.app->state.set_feedback_ip(std::move(ip), std::move(place));
}

void ReconnectWorker(const FeedbackOpen& w, std::stop_token stop) {
  AppContext& app = *w.app;
  WindowLayer& ui = app.ui();
  ui.SetInterval(w[fw::kReconnectTimer], fw::kReconnectTickMs);
  // The timer's ticks count this down to 0, and a manual close sets it to 0 at once; either ends
  // the loop below.
  app.state.reconnect_countdown = kReconnectSeconds;
  ui.SetTextColor(w[fw::kMailStatus], kGrey);
  ui.SetAlignment(w[fw::kMailStatus], Align::kLeft);
  const std::string trying = "                    正在尝试重新连接邮箱服务器"_gbk;
  for (;;) {
    // Set on every pass so that CloseFeedback sees this open as reconnecting and leaves the
    // window's closing to this worker.
    app.state.reconnecting_open = w.generation;
    // A window closed before this worker began has no countdown to end it.
    if (app.state.reconnect_countdown.load() <= 0 || stop.stop_requested() || !StillOpen(w)) {
      break;
    }
    ui.SetText(w[fw::kMailStatus], trying + ".");
    // Each try takes up to 2 s for the login, then 400 ms of dots, before the next pass.
    if (CheckMailLogin(Account(app), kMailConnectTimeout, stop)) {
      ui.SetInterval(w[fw::kReconnectTimer], 0);
      ui.Hide(w[fw::kSpinner]);
      ui.Show(w[fw::kSendButton]);
      ui.Show(w[fw::kCrossButton]);
      ui.Show(w[fw::kCloseButton]);
      std::uint64_t ours = w.generation;
      (void)app.state.reconnecting_open.compare_exchange_strong(ours, 0);
      ui.SetTextColor(w[fw::kMailStatus], kGreen);
      ui.SetAlignment(w[fw::kMailStatus], Align::kRight);
      ui.SetText(w[fw::kMailStatus], "成功连接邮箱服务器！"_gbk);
      ui.SetText(w[fw::kCountdownNote], "");
      StartWorker(w, WorkerKind::kIpLookup, &IpLookupWorker);
      return;
    }
    // A false wait ends the loop; when that came from the stop, the worker returns just below
    // without touching the window.
    if (!WaitFor(stop, milliseconds(200))) break;
    ui.SetText(w[fw::kMailStatus], trying + "....");
    if (!WaitFor(stop, milliseconds(200))) break;
  }
  if (stop.stop_requested()) return;
  // The button belongs to whichever window is open now.
  if (StillOpen(w)) ui.SetEnabled(main_window::kFeedbackButton, true);
  // Closes only this worker's open; a window opened after it stays, as does its enabled button.
  ui.Close(kFeedbackWindow, w.generation);
}

// What the window shows when the mail server did not take us; the reconnect worker takes over.
void ShowNotConnected(const FeedbackOpen& w, std::stop_token stop) {
  WindowLayer& ui = w.app->ui();
  ui.Hide(w[fw::kSendButton]);
  ui.SetTextColor(w[fw::kMailStatus], kGrey);
  ui.Show(w[fw::kCrossButton]);
  ui.Hide(w[fw::kCloseButton]);
  ui.MoveLeft(w[fw::kSpinner], kSpinnerLeftRetrying);
  (void)ui.Wait(milliseconds(100), stop);
  ui.Show(w[fw::kSpinner]);
  StartWorker(w, WorkerKind::kReconnect, &ReconnectWorker);
}

void ConnectionTestWorker(const FeedbackOpen& w, std::stop_token stop) {
  AppContext& app = *w.app;
  WindowLayer& ui = app.ui();
  // With no network the worker ends here, before both the IP lookup and the mail check.
  if (!ConnectivityProbe(app.installation.probe_url, app.pacing.probe_timeout, stop)) return;
  // The IP lookup runs beside the mail check, so its result is usually stored before any send.
  StartWorker(w, WorkerKind::kIpLookup, &IpLookupWorker);
  const bool connected = CheckMailLogin(Account(app), kMailConnectTimeout, stop);
  if (stop.stop_requested()) return;
  ui.SetText(w[fw::kMailStatus], "");
  if (!connected) {
    ShowNotConnected(w, stop);
    return;
  }
  ui.SetTextColor(w[fw::kMailStatus], kTeal);
  ui.Show(w[fw::kCloseButton]);
  ui.Show(w[fw::kSendButton]);
  ui.Show(w[fw::kCrossButton]);
  ui.Hide(w[fw::kSpinner]);
  // The spinner is put back at the connected place, where Send shows it.
  ui.MoveLeft(w[fw::kSpinner], kSpinnerLeftConnected);
}

std::string FeedbackType(const WindowLayer& ui) {
  if (ui.IsChecked(fw::kSuggestionRadio)) return "意见反馈"_gbk;
  if (ui.IsChecked(fw::kErrorRadio)) return "错误反馈"_gbk;
  // With neither radio checked the type is empty.
  return {};
}

// What the owner wrote, as it stood at the click.
struct FeedbackInput {
  std::string type;
  std::string content;
  std::string contact;
  std::filesystem::path attachment;
};

// The screenshot travels from memory: a picture of the shop's screen is never written to disk,
// so no way the process ends can leave one behind.
void AttachScreenshot(AppContext& app, MailMessage& message) {
  const std::string png = app.platform.screen.GrabScreenPng();
  std::string jpeg;
  // An empty grab or a failed conversion sends the mail without any attachment.
  if (png.empty() || !ConvertImage(png, kImageJpeg, "", jpeg)) return;
  message.attachment_name = "jt.jpg";
  message.attachment_bytes = std::move(jpeg);
}

void SendWorker(const FeedbackOpen& w, const FeedbackInput& input, std::stop_token stop) {
  AppContext& app = *w.app;
  WindowLayer& ui = app.ui();
  ui.Hide(w[fw::kCloseButton]);
  ui.Hide(w[fw::kCrossButton]);
  // The login is checked again at each send; a failure turns the window to the reconnect path
  // unless the worker was stopped.
  if (!CheckMailLogin(Account(app), kMailConnectTimeout, stop)) {
    if (!stop.stop_requested()) ShowNotConnected(w, stop);
    return;
  }
  MailMessage message;
  message.subject = "岚铃--【反馈内容】"_gbk;
  // Whatever the lookup has stored by now, possibly nothing.
  const auto [ip, place] = app.state.feedback_ip();
  message.body = FeedbackBody(input.type, input.content, ip, place, input.contact);
  message.attachment = input.attachment;
  // The screenshot goes only when no file was chosen.
  if (message.attachment.empty()) AttachScreenshot(app, message);
  const std::string failure = SendMail(Account(app), message, stop);
  if (stop.stop_requested()) return;
  ui.Show(w[fw::kSendButton]);
  ui.Hide(w[fw::kSpinner]);
  ui.Show(w[fw::kCloseButton]);
  ui.Show(w[fw::kCrossButton]);
  // SendMail's empty answer counts as success; any other text is a failure.
  if (!failure.empty()) {
    // The owner's text stays for another try.
    ui.SetTextColor(w[fw::kMailStatus], kRed);
    ui.SetText(w[fw::kMailStatus], "发送失败，请稍后再试！     "_gbk);
    return;
  }
  ui.SetTextColor(w[fw::kMailStatus], kTeal);
  ui.SetText(w[fw::kContentEdit], "");
  ui.SetText(w[fw::kAttachmentPath], "");
  ui.SetText(w[fw::kAttachmentSize], "");
  // Forgets only this open's file, so a newer open's choice stays.
  app.state.clear_feedback_attachment(w.generation);
  ui.SetText(w[fw::kMailStatus], "发送成功！     "_gbk);
}

void FileSizeWorker(const FeedbackOpen& w, const std::filesystem::path& file,
                    std::stop_token stop) {
  std::error_code error;
  // A missing or unreadable file sets error, and the label then shows a size of 0.
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (stop.stop_requested()) return;
  w.app->ui().SetText(w[fw::kAttachmentSize], FileSizeText(error ? 0 : size));
}

void Created(AppContext& app) {
  WindowLayer& ui = app.ui();
  const std::string contact = ReadSetting(Setting::kContact, "");
  // The contact saved by an earlier close fills the field in.
  if (!contact.empty()) ui.SetText(fw::kContactEdit, contact);
  ui.SetText(fw::kMailStatus, "正在连接邮箱服务器.."_gbk);
  ui.SetTextColor(fw::kMailStatus, kGrey);
  // Only now: a quick connection test must not have its result overwritten by this text.
  StartWorker(CurrentOpen(app), WorkerKind::kFeedbackConnect, &ConnectionTestWorker);
}

void Browse(AppContext& app) {
  const auto chosen = app.platform.files.ChooseFile(ProgramDirectory(), "请选择图片文件上传"_gbk);
  // Nothing happens when the chooser is cancelled.
  if (!chosen) return;
  const FeedbackOpen w = CurrentOpen(app);
  // The file is kept for the current open only; a later open starts with none.
  app.state.set_feedback_attachment(w.generation, *chosen);
  // The chooser names the file in the file system's UTF-8; the label shows program text.
  app.ui().SetText(fw::kAttachmentPath, Utf8ToGbk(chosen->string()));
  (void)app.workers().Start(WorkerKind::kFileSize, [w, file = *chosen](std::stop_token stop) {
    FileSizeWorker(w, file, stop);
  });
}

void Send(AppContext& app) {
  WindowLayer& ui = app.ui();
  // Content is checked before contact, so with both empty only the content message shows.
  if (ui.Text(fw::kContentEdit).empty()) {
    ui.SetText(fw::kMailStatus, "请填写您的反馈内容！"_gbk);
    return;
  }
  if (ui.Text(fw::kContactEdit).empty()) {
    ui.SetText(fw::kMailStatus, "请填写您的联系方式！"_gbk);
    return;
  }
  const FeedbackOpen w = CurrentOpen(app);
  // The input is copied at the click: edits made while the mail goes out do not change it.
  FeedbackInput input{FeedbackType(ui), ui.Text(fw::kContentEdit), ui.Text(fw::kContactEdit),
                      app.state.feedback_attachment(w.generation)};
  ui.Show(fw::kSpinner);
  ui.Hide(fw::kSendButton);
  ui.MoveLeft(fw::kSpinner, kSpinnerLeftConnected);
  ui.SetText(fw::kMailStatus, "发送中...      "_gbk);
  // The mail server's check may take seconds: it runs with the send, off the interface thread.
  (void)app.workers().Start(
      WorkerKind::kFeedbackSend,
      [w, input = std::move(input)](std::stop_token stop) { SendWorker(w, input, stop); });
}

// cross is true for the cross button and for Esc or the system's close; it only colours the note
// green.
void CloseFeedback(AppContext& app, bool cross) {
  WindowLayer& ui = app.ui();
  const std::string contact = ui.Text(fw::kContactEdit);
  // An empty contact leaves the saved one in place.
  if (!contact.empty()) (void)WriteSetting(Setting::kContact, contact);
  ui.SetEnabled(main_window::kFeedbackButton, true);
  // With reconnecting_open 5 and the window at generation 5, the window stays open; the worker
  // then sees the countdown at 0 on its next pass and closes open 5 itself.
  if (app.state.reconnecting_open.load() != ui.Generation(kFeedbackWindow)) {
    ui.Close(kFeedbackWindow);
  }
  ui.SetInterval(fw::kReconnectTimer, 0);
  ui.SetText(fw::kCountdownNote, "已经进行手动关闭该窗口"_gbk);
  if (cross) ui.SetTextColor(fw::kCountdownNote, kGreen);
  // Last: an ended countdown lets the reconnect worker close the window, note and all.
  app.state.reconnect_countdown = 0;
}

void ReconnectTick(AppContext& app) {
  WindowLayer& ui = app.ui();
  ui.SetInterval(fw::kReconnectTimer, 0);
  // The decrement returns the new value: 15 becomes 14 and shows 14 seconds.
  const int left = --app.state.reconnect_countdown;
  ui.SetTextColor(fw::kCountdownNote, kCountdownColor);
  ui.SetText(fw::kCountdownNote,
             "* "_gbk + std::to_string(left) + "s后未连接邮箱服务器将自动关闭该窗口"_gbk);
  // The timer was stopped at entry and restarts only while time is left, so at 0 it stays off and
  // the worker ends.
  if (left > 0) ui.SetInterval(fw::kReconnectTimer, fw::kReconnectTickMs);
}

}  // namespace

// Integer steps with strict comparisons: 1024 bytes stays in bytes, 5000 gives 4 KB, 1048576 gives
// 1024 KB, and 3000000 gives 2929 KB and so 2 MB, with every division rounding down.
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
  // Lines end in CRLF; the fields go in unescaped, in the order type, content, IP, place, contact.
  return "\r\n【反馈类型："_gbk + std::string(type) + "】\r\n"_gbk + std::string(content) +
         "\r\n\r\n\r\n局域网IP："_gbk + std::string(ip) + "\r\n所属地址："_gbk +
         std::string(place) + "\r\n联系他QQ："_gbk + std::string(contact);
}

std::pair<std::string, std::string> ReadIpPage(std::string_view page) {
  std::string ip = TextBetween(page, "您当前的IP为：<span class=\"red\">"_gbk, "</span></p>");
  std::string place = TextBetween(page, "该IP所在地为：<span>"_gbk, "</span></p>");
  // Each six-character entity becomes two spaces and the search resumes after them: a&nbsp;&nbsp;b
  // becomes a, four spaces, b.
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
  ui.On(fw::kBrowseButton, Event::kClick, [shared](const EventArgs&) { Browse(*shared); });
  ui.On(fw::kRemoveButton, Event::kClick, [shared](const EventArgs&) {
    shared->state.clear_feedback_attachment(shared->ui().Generation(kFeedbackWindow));
    shared->ui().SetText(fw::kAttachmentPath, "");
    shared->ui().SetText(fw::kAttachmentSize, "");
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
    // Clamped so that content beyond the limit shows 0 instead of wrapping the subtraction; the
    // remaining bytes are halved, counting two bytes per character.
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
