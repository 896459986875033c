// A signed-in session against an in-process stand-in, with the main window open and a recording
// payment-actions fake, for the sync-loop and drop-handling suites.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "payment/notice_parser.h"
#include "session/session_context.h"
#include "session/sync_worker.h"
#include "standin/install_settings.h"
#include "standin/standin.h"
#include "support/net/http_trust.h"
#include "support/runtime/process_flags.h"
#include "support/runtime/worker_slot.h"
#include "support/settings/program_paths.h"
#include "tests/session/pause_recorder.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/wait_until.h"
#include "ui/window_definitions.h"
#include "ui/window_model.h"

namespace lanling::testing {

// Acts like the payment list (a recorded match code is found again) and logs every call; the
// sync worker calls it while the test thread reads it.
class RecordingPayments final : public PaymentActions {
 public:
  // A linear search returns the index of the first recorded code equal to match_code, or -1. Every
  // call is logged as "find".
  int FindPayment(std::string_view match_code) override {
    std::lock_guard lock(mutex_);
    log_.push_back("find");
    for (std::size_t i = 0; i < codes_.size(); ++i) {
      if (codes_[i] == match_code) return static_cast<int>(i);
    }
    return -1;
  }
  // Logs "record" with the amount and keeps the match code, so a later FindPayment finds it at
  // that index.
  void RecordPayment(const PaymentNotice& notice) override {
    {
      std::lock_guard lock(mutex_);
      log_.push_back("record " + notice.amount);
      codes_.push_back(notice.match_code);
    }
    // Notifies after the lock is released, waking any WaitForRecorded.
    changed_.notify_all();
  }
  // Both switches are off and announce and save do nothing, so the log shows only find and record
  // calls.
  bool VoiceSwitchOn() override { return false; }
  void AnnouncePayment(std::string_view) override {}
  bool RecordSwitchOn() override { return false; }
  void SaveRecordFile() override {}

  // Returns a copy taken under the mutex, which the test thread can read while the worker keeps
  // appending.
  [[nodiscard]] std::vector<std::string> Log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  [[nodiscard]] std::size_t Recorded() const {
    std::lock_guard lock(mutex_);
    return codes_.size();
  }
  // True once `count` payments have been recorded within `limit`.
  bool WaitForRecorded(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock; the result is false if the count is not reached
    // before limit runs out.
    return changed_.wait_for(lock, limit, [&] { return codes_.size() >= count; });
  }

 private:
  // Mutable, so the const readers can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // log_ holds every call in order. codes_ holds match codes in recording order, and FindPayment
  // returns an index into it.
  std::vector<std::string> log_;
  std::vector<std::string> codes_;
};

// Credentials holding every character the requests encode differently.
inline constexpr const char* kSkey = "@crypt_3f2a9c1e_7b6d5a4c3b2a1908f7e6d5c4b3a29180";
inline constexpr const char* kWxsid = "AbCdEf/GhIjKl+MnO";
inline constexpr const char* kWxuin = "1234567890";
// Already holds "%2B", and the sync query sends it exactly as stored.
inline constexpr const char* kPassTicket = "PxTicket%2Bq7";
// Repeats the wxuin and wxsid values above.
inline constexpr const char* kCookies =
    "wxuin=1234567890; wxsid=AbCdEf/GhIjKl+MnO; webwx_data_ticket=gScT1";

// Sets both the login poll hold and the sync check hold to hold (200 ms by default), so held
// requests return quickly.
inline standin::Options ShortHolds(
    std::chrono::milliseconds hold = std::chrono::milliseconds(200)) {
  standin::Options options;
  options.login_poll_hold = hold;
  options.sync_check_hold = hold;
  return options;
}

class SyncTestBase : public ::testing::Test {
 protected:
  void SetUp() override { StartWith(ShortHolds()); }

  void StartWith(const standin::Options& options) {
    OverrideProgramDirectory(dir_.path());
    ResetProcessFlags();
    standin_ = standin::Standin::Start(options);
    // On failure the ASSERT returns from StartWith and skips the rest.
    ASSERT_NE(standin_, nullptr);
    SetExtraCaFile(standin_->CaFile().string());
    session_ =
        std::make_unique<WebSession>(SessionHosts::From(standin::InstallationFor(*standin_)));
    ui_.Open(kMainWindow, OpenMode::kModeless);
    SignIn();
    // The last context member is left value-initialised.
    context_ = std::make_unique<SessionContext>(
        SessionContext{ui_, *session_, login_, workers_, payments_, {}});
  }

  void TearDown() override {
    // Workers stop first, so none is still running while flags, the CA file and the program
    // directory are reset.
    workers_.StopAll();
    ResetProcessFlags();
    SetExtraCaFile("");
    OverrideProgramDirectory({});
  }

  // What the ticket exchange and the session init would have left behind, with the stand-in
  // holding the same session.
  void SignIn(const std::string& sync_key = "1_700|2_705|3_650",
              standin::HostRole web = standin::HostRole::kPrimaryWeb,
              standin::HostRole push = standin::HostRole::kPrimaryPush) {
    standin_->OpenSession({kSkey, kWxsid, kWxuin, kPassTicket}, web);
    session_->Set(&SessionFields::web_host, standin_->Host(web));
    session_->Set(&SessionFields::push_host, standin_->Host(push));
    session_->Set(&SessionFields::skey, kSkey);
    session_->Set(&SessionFields::wxsid, kWxsid);
    session_->Set(&SessionFields::wxuin, kWxuin);
    session_->Set(&SessionFields::pass_ticket, kPassTicket);
    session_->Set(&SessionFields::user_name, standin_->options().user_name);
    session_->Set(&SessionFields::sync_key, sync_key);
    session_->Set(&SessionFields::cookies, kCookies);
  }

  void StartSyncWorker() {
    // The test fails if the slot refuses to start; the worker gets the slot's stop_token.
    ASSERT_TRUE(workers_.Start(WorkerKind::kSync, [this](std::stop_token stop) {
      SyncWorker(*context_, std::move(stop));
    }));
  }

  // Keeps the recorded requests whose path matches exactly, moving them out of the list Requests()
  // returned, in recorded order.
  [[nodiscard]] std::vector<standin::RecordedRequest> RequestsTo(const std::string& path) const {
    std::vector<standin::RecordedRequest> found;
    for (auto& request : standin_->Requests()) {
      if (request.path == path) found.push_back(std::move(request));
    }
    return found;
  }

  // Paths compared against RecordedRequest::path by RequestsTo.
  static constexpr const char* kSyncCheckPath = "/cgi-bin/mmwebwx-bin/synccheck";
  static constexpr const char* kSyncPath = "/cgi-bin/mmwebwx-bin/webwxsync";
  static constexpr const char* kImagePath = "/cgi-bin/mmwebwx-bin/webwxgetmsgimg";
  static constexpr const char* kLogoutPath = "/cgi-bin/mmwebwx-bin/webwxlogout";

  // Passed to OverrideProgramDirectory in StartWith, and cleared again in TearDown.
  TempDir dir_;
  std::unique_ptr<standin::Standin> standin_;
  // Built from ProgramWindows(); the main window is opened in StartWith.
  WindowLayer ui_{ProgramWindows()};
  std::unique_ptr<WebSession> session_;
  LoginData login_;
  RecordingPayments payments_;
  // Built only in StartWith, after SignIn.
  std::unique_ptr<SessionContext> context_;
  // Last, so that its workers end before anything they use goes away.
  WorkerSlots workers_;
};

// Defaults to one request, an empty body and a 300 ms delay.
inline standin::Fault MakeFault(standin::FaultKind kind, int count = 1, std::string body = "",
                                std::chrono::milliseconds delay = std::chrono::milliseconds(300)) {
  standin::Fault fault;
  fault.kind = kind;
  fault.count = count;
  fault.body = std::move(body);
  fault.delay = delay;
  return fault;
}

}  // namespace lanling::testing
