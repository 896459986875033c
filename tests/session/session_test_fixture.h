// A monitor's session side around an in-process stand-in: the main window model, the session,
// the login data and worker slots of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "session/login_pacing.h"
#include "session/session_context.h"
#include "standin/install_settings.h"
#include "standin/standin.h"
#include "support/net/http_trust.h"
#include "support/runtime/process_flags.h"
#include "support/settings/program_paths.h"
#include "tests/testing/fast_standin.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/wait_until.h"
#include "ui/main_window.h"
#include "ui/window_definitions.h"

namespace lanling::testing {

// Payment hooks that find nothing, record nothing and report both switches off, so session tests
// have no payment effects.
class NoPayments final : public PaymentActions {
 public:
  int FindPayment(std::string_view) override { return -1; }
  void RecordPayment(const PaymentNotice&) override {}
  bool VoiceSwitchOn() override { return false; }
  void AnnouncePayment(std::string_view) override {}
  bool RecordSwitchOn() override { return false; }
  void SaveRecordFile() override {}
};

// Every text a control was given, in order, read back on each change notice.
class TextHistory final {
 public:
  TextHistory(WindowLayer& ui, ControlId id) : ui_(ui), id_(id) {
    // The listener hears every change notice but keeps only text and text-colour changes of this
    // one control.
    listener_ = ui_.AddListener([this](const ChangeNotice& notice) {
      if (notice.window != id_.window || notice.control != id_.control) return;
      if (notice.property != Property::kText && notice.property != Property::kTextColor) return;
      // Text and colour are read from the control when the notice arrives, before the lock is
      // taken, so each entry is the control's state at that moment.
      std::string text = ui_.Text(id_);
      const Rgb color = ui_.TextColor(id_);
      std::lock_guard lock(mutex_);
      // A notice that leaves both text and colour equal to the last entry is dropped, so repeated
      // notices for one state give one entry.
      if (!entries_.empty() && entries_.back().first == text && entries_.back().second == color) {
        return;
      }
      entries_.emplace_back(std::move(text), color);
    });
  }
  // The listener captures this, so it is removed before the history goes away; copying is deleted
  // for the same reason.
  ~TextHistory() { ui_.RemoveListener(listener_); }
  TextHistory(const TextHistory&) = delete;
  TextHistory& operator=(const TextHistory&) = delete;

  // Neighbouring entries with the same text are folded, so a colour change alone adds no text to
  // the list.
  [[nodiscard]] std::vector<std::string> Texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& entry : entries_) {
      if (texts.empty() || texts.back() != entry.first) texts.push_back(entry.first);
    }
    return texts;
  }
  // Text and colour must both match the same entry.
  [[nodiscard]] bool Saw(const std::string& text, Rgb color) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.first == text && entry.second == color) return true;
    }
    return false;
  }

 private:
  WindowLayer& ui_;
  ControlId id_;
  int listener_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Rgb>> entries_;
};

class SessionTest : public ::testing::Test {
 protected:
  static standin::Options FastStandin() { return FastStandinOptions(); }

  // Short pauses in place of the login pacing, so retries and notices pass within milliseconds;
  // the countdown tick is set to 5 s.
  static LoginPacing FastPacing() {
    LoginPacing pacing;
    pacing.countdown_tick = std::chrono::seconds(5);
    pacing.failed_poll_pause = std::chrono::milliseconds(10);
    pacing.failed_poll_pause_cap = std::chrono::milliseconds(40);
    pacing.quick_reply_spacing = std::chrono::milliseconds(20);
    pacing.success_notice = std::chrono::milliseconds(50);
    return pacing;
  }

  void SetUp() override { StartWith(FastStandin()); }

  void StartWith(standin::Options options) {
    TearDown();
    ResetProcessFlags();
    // The login remembers what it learns about the account in sz.ini: one of the test's own.
    OverrideProgramDirectory(settings_dir_.path());
    standin_ = standin::Standin::Start(std::move(options));
    ASSERT_NE(standin_, nullptr);
    SetExtraCaFile(standin_->CaFile().string());
    ui_ = std::make_unique<WindowLayer>(ProgramWindows());
    ui_->Open(kMainWindow, OpenMode::kModeless);
    ui_->SetCursor(main_window::kQrPicture, Cursor::kHand);
    // Hidden here so that the session init showing it can be seen.
    ui_->Hide(main_window::kReloginButton);
    session_ =
        std::make_unique<WebSession>(SessionHosts::From(standin::InstallationFor(*standin_)));
    login_ = std::make_unique<LoginData>();
    workers_ = std::make_unique<WorkerSlots>();
    // The context holds references to the objects above and to payments_, so those must outlive it
    // until TearDown.
    context_ = std::make_unique<SessionContext>(
        SessionContext{*ui_, *session_, *login_, *workers_, payments_, {}});
  }

  void TearDown() override {
    // Workers are stopped before anything they use is freed. The rest go in reverse order of
    // creation, the context first since it refers to all of them.
    if (workers_) workers_->StopAll();
    context_.reset();
    workers_.reset();
    login_.reset();
    session_.reset();
    ui_.reset();
    standin_.reset();
    OverrideProgramDirectory({});
  }

  SessionContext& context() { return *context_; }
  WindowLayer& ui() { return *ui_; }
  WebSession& session() { return *session_; }
  LoginData& login() { return *login_; }
  WorkerSlots& workers() { return *workers_; }
  standin::Standin& standin() { return *standin_; }

  [[nodiscard]] std::string Title() const { return ui_->Text(main_window::kTitle); }

  // Declared first, settings_dir_ is destroyed last, after everything that may write sz.ini into
  // it.
  TempDir settings_dir_;
  std::unique_ptr<standin::Standin> standin_;
  std::unique_ptr<WindowLayer> ui_;
  std::unique_ptr<WebSession> session_;
  std::unique_ptr<LoginData> login_;
  NoPayments payments_;
  std::unique_ptr<WorkerSlots> workers_;
  std::unique_ptr<SessionContext> context_;
};

}  // namespace lanling::testing
