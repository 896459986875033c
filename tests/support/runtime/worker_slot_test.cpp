/*
 * Tests WorkerSlots, which runs at most one thread per WorkerKind: Start replaces the current
 * worker of that kind, Stop requests a stop and returns once the worker has ended, and StopAll
 * ends every kind within an optional time limit. Each worker body receives a std::stop_token.
 * WaitFor(token, duration) returns true when the time runs out and false when a stop was
 * requested, so a test can tell an interrupted wait from a finished one. The tests cover workers
 * that stop or replace themselves, workers that stop each other, and a stopped worker that tries
 * to start or stop others. They also cover the process-wide Workers() set, with WaitFor and
 * ResetProcessFlags checked on their own first.
 */
#include "support/runtime/worker_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/runtime/process_flags.h"
#include "support/runtime/stop_wait.h"

namespace lanling {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// A worker that sits in a long wait until it is stopped and records how it left.
struct Sleeper {
  // Set as soon as the body runs, so a test can spin until the worker thread is really inside its
  // body before stopping it.
  std::atomic<bool> started{false};
  // True only if the hour-long wait ran out; a stop leaves it false, which is how the tests see
  // that the wait was interrupted.
  std::atomic<bool> wait_completed{false};
  // Set after WaitFor returns, so finding it true right after Stop shows that Stop waited for the
  // body to finish.
  std::atomic<bool> ended{false};

  // The returned body captures this, so the Sleeper must outlive the worker that runs it; the
  // tests stop each worker before its Sleeper goes out of scope.
  WorkerFunction Body() {
    return [this](std::stop_token stop) {
      started = true;
      wait_completed = WaitFor(stop, hours(1));
      ended = true;
    };
  }
};

// Three cases. A default token has no stop source and can never be stopped, so the 5 ms wait runs
// out and returns true. A stop requested before the call returns false at once instead of waiting
// the hour. A stop requested from another thread wakes a waiter that may already be blocked.
TEST(WaitForTest, EndsAtTheTimeOrAtTheStop) {
  EXPECT_TRUE(WaitFor(std::stop_token{}, milliseconds(5)));

  std::stop_source already;
  already.request_stop();
  EXPECT_FALSE(WaitFor(already.get_token(), hours(1)));

  std::stop_source source;
  std::promise<bool> result;
  // The promise carries the result across threads; request_stop may run before or after the waiter
  // enters WaitFor, and both orders must give false.
  std::thread waiter([&] { result.set_value(WaitFor(source.get_token(), hours(1))); });
  source.request_stop();
  EXPECT_FALSE(result.get_future().get());
  waiter.join();
}

// Sets each flag to the opposite of its start value, so ResetProcessFlags has to change every one:
// NotSignedIn starts at 1 and the other four start at 0.
TEST(ProcessFlagsTest, ResetRestoresStartValues) {
  SessionOnline = 1;
  NotSignedIn = 0;
  CloseRequested = 1;
  RestartInProgress = 1;
  RestartAfterNotice = 1;
  ResetProcessFlags();
  EXPECT_EQ(SessionOnline, 0);
  EXPECT_EQ(NotSignedIn, 1);
  EXPECT_EQ(CloseRequested, 0);
  EXPECT_EQ(RestartInProgress, 0);
  EXPECT_EQ(RestartAfterNotice, 0);
}

TEST(WorkerSlotsTest, StopInterruptsTheWaitAndReturnsAfterTheWorkerEnded) {
  WorkerSlots slots;
  Sleeper sleeper;
  ASSERT_TRUE(slots.Start(WorkerKind::kSync, sleeper.Body()));
  while (!sleeper.started) std::this_thread::yield();
  EXPECT_TRUE(slots.Running(WorkerKind::kSync));
  EXPECT_FALSE(slots.Running(WorkerKind::kLoginPoll));

  // Stop returns only after the body has returned, which is why ended can be read here without
  // further synchronization.
  EXPECT_TRUE(slots.Stop(WorkerKind::kSync));
  EXPECT_TRUE(sleeper.ended);
  EXPECT_FALSE(sleeper.wait_completed);
  EXPECT_FALSE(slots.Running(WorkerKind::kSync));
  EXPECT_TRUE(slots.Stop(WorkerKind::kSync));  // nothing left to stop
}

// Starting a kind that is already running must stop the old worker and wait for it before the new
// body runs, so the new body reads first.ended as true.
TEST(WorkerSlotsTest, StartStopsThePreviousWorkerOfTheKindFirst) {
  WorkerSlots slots;
  Sleeper first;
  ASSERT_TRUE(slots.Start(WorkerKind::kLoginPoll, first.Body()));
  Sleeper other_kind;
  ASSERT_TRUE(slots.Start(WorkerKind::kNetworkWatch, other_kind.Body()));

  std::promise<bool> first_ended_when_second_began;
  ASSERT_TRUE(slots.Start(WorkerKind::kLoginPoll, [&](std::stop_token) {
    first_ended_when_second_began.set_value(first.ended.load());
  }));
  // get blocks until the replacement body has run and reported what it saw.
  EXPECT_TRUE(first_ended_when_second_began.get_future().get());
  EXPECT_FALSE(first.wait_completed);
  EXPECT_FALSE(other_kind.ended);  // other kinds are left alone
  // Ends the second login-poll worker and the network watcher before their Sleepers go out of
  // scope.
  EXPECT_TRUE(slots.StopAll());
}

// A worker that calls Stop on its own kind cannot wait for itself to end; Stop is expected to
// return true at once and to request the stop on the worker's own token.
TEST(WorkerSlotsTest, WorkerStopsItselfWithoutJoiningItself) {
  WorkerSlots slots;
  std::promise<void> done;
  std::atomic<bool> stop_result{false};
  std::atomic<bool> wait_after_stop{true};
  ASSERT_TRUE(slots.Start(WorkerKind::kWelcome, [&](std::stop_token stop) {
    stop_result = slots.Stop(WorkerKind::kWelcome);
    wait_after_stop = WaitFor(stop, hours(1));
    done.set_value();
  }));
  done.get_future().wait();
  // After done is set the body is about to return; this Stop waits for that thread and clears the
  // slot.
  EXPECT_TRUE(slots.Stop(WorkerKind::kWelcome));
  EXPECT_TRUE(stop_result);
  EXPECT_FALSE(wait_after_stop);  // its own remaining waits end at once
  EXPECT_FALSE(slots.Running(WorkerKind::kWelcome));
}

// Each generation starts the next one of the same kind from inside its body, so Start runs on the
// thread it replaces. With 20 generations, generations 0 to 18 each start a successor and see
// their own stop requested, giving 19 counted replacements; generation 19 only records itself and
// sets last.
TEST(WorkerSlotsTest, WorkerReplacesItselfGenerationAfterGeneration) {
  constexpr int kGenerations = 20;
  WorkerSlots slots;
  std::vector<int> order;  // only the newest generation writes, after its predecessor's Start
  std::atomic<int> replaced_and_stopped{0};
  std::promise<void> last;
  // generation is a std::function so that the lambda it holds can name itself when building the
  // next body; n is captured by value because the calling generation returns before its successor
  // runs.
  std::function<void(std::stop_token, int)> generation = [&](std::stop_token stop, int n) {
    order.push_back(n);
    if (n + 1 == kGenerations) {
      last.set_value();
      return;
    }
    const bool started = slots.Start(WorkerKind::kQrCountdown,
                                     [&, n](std::stop_token next) { generation(next, n + 1); });
    // When Start returns true it has already requested the caller's stop, because starting a kind
    // stops its current worker, and that worker is the caller.
    if (started && stop.stop_requested()) ++replaced_and_stopped;
  };
  ASSERT_TRUE(
      slots.Start(WorkerKind::kQrCountdown, [&](std::stop_token stop) { generation(stop, 0); }));
  last.get_future().wait();
  EXPECT_TRUE(slots.StopAll());
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kGenerations));
  for (int n = 0; n < kGenerations; ++n) EXPECT_EQ(order[static_cast<std::size_t>(n)], n);
  EXPECT_EQ(replaced_and_stopped, kGenerations - 1);
}

// A meeting point for two threads. std::latch waits through libstdc++'s atomic wait, which loses
// wake-ups where the system has no futex (mingw builds run under Wine).
class Meeting {
 public:
  // The second arrival wakes the first and returns. The first waits on a predicate under the lock,
  // so a notify sent before it starts waiting, or a spurious wake-up, cannot release it early.
  void ArriveAndWait() {
    std::unique_lock lock(mutex_);
    if (++arrived_ == 2) {
      met_.notify_all();
      return;
    }
    met_.wait(lock, [this] { return arrived_ == 2; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable met_;
  // Counted under mutex_; it is never reset, so one Meeting serves a single meeting.
  int arrived_ = 0;
};

// Runs 300 rounds to hit many interleavings of two workers that each stop the other once both are
// running; a deadlock would hang the test.
TEST(WorkerSlotsTest, TwoWorkersStoppingEachOtherNeverDeadlock) {
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    WorkerSlots slots;
    Meeting both_running;
    std::atomic<bool> poll_ended{false};
    std::atomic<bool> countdown_ended{false};
    std::atomic<int> broken_promises{0};
    // Each one stops the other; a Stop that says "ended" must be telling the truth.
    auto cross = [&](WorkerKind other, std::atomic<bool>& other_ended, std::atomic<bool>& me) {
      return [&, other](std::stop_token) {
        // The meeting ensures both workers are inside their bodies before either one stops the
        // other.
        both_running.ArriveAndWait();
        // A true Stop claims that the other worker has ended, so its ended flag must already be
        // set by then.
        if (slots.Stop(other) && !other_ended) ++broken_promises;
        me = true;
      };
    };
    ASSERT_TRUE(slots.Start(WorkerKind::kLoginPoll,
                            cross(WorkerKind::kQrCountdown, countdown_ended, poll_ended)));
    ASSERT_TRUE(slots.Start(WorkerKind::kQrCountdown,
                            cross(WorkerKind::kLoginPoll, poll_ended, countdown_ended)));
    // These Stops wait for both workers, either of which may already have returned.
    EXPECT_TRUE(slots.Stop(WorkerKind::kLoginPoll));
    EXPECT_TRUE(slots.Stop(WorkerKind::kQrCountdown));
    EXPECT_TRUE(poll_ended);
    EXPECT_TRUE(countdown_ended);
    EXPECT_EQ(broken_promises, 0);
  }
}

// A worker whose own stop is requested must neither stop other kinds nor start new ones: both
// calls return false, the countdown keeps running, and the session-init body never runs.
TEST(WorkerSlotsTest, StoppedWorkerStartsAndStopsNothing) {
  WorkerSlots slots;
  Sleeper countdown;
  ASSERT_TRUE(slots.Start(WorkerKind::kQrCountdown, countdown.Body()));
  std::atomic<bool> start_result{true};
  std::atomic<bool> stop_result{true};
  std::atomic<bool> successor_ran{false};
  ASSERT_TRUE(slots.Start(WorkerKind::kLoginPoll, [&](std::stop_token stop) {
    (void)WaitFor(stop, hours(1));
    stop_result = slots.Stop(WorkerKind::kQrCountdown);
    start_result =
        slots.Start(WorkerKind::kSessionInit, [&](std::stop_token) { successor_ran = true; });
  }));
  EXPECT_TRUE(slots.Stop(WorkerKind::kLoginPoll));
  EXPECT_FALSE(stop_result);
  EXPECT_FALSE(start_result);
  EXPECT_TRUE(slots.Running(WorkerKind::kQrCountdown));
  EXPECT_FALSE(slots.Running(WorkerKind::kSessionInit));
  EXPECT_TRUE(slots.StopAll());
  EXPECT_FALSE(successor_ran);
  EXPECT_TRUE(countdown.ended);
}

TEST(WorkerSlotsTest, CurrentStopTokenIsTheWorkersOwn) {
  // Outside any worker CurrentStopToken has no stop source; inside one it returns the token
  // WorkerSlots gave that worker, so Stop interrupts a wait on it.
  EXPECT_FALSE(CurrentStopToken().stop_possible());
  WorkerSlots slots;
  std::promise<bool> stopped_seen;
  ASSERT_TRUE(slots.Start(WorkerKind::kIpLookup, [&](std::stop_token) {
    stopped_seen.set_value(!WaitFor(CurrentStopToken(), hours(1)));
  }));
  EXPECT_TRUE(slots.Stop(WorkerKind::kIpLookup));
  EXPECT_TRUE(stopped_seen.get_future().get());
}

TEST(WorkerSlotsTest, StopAllEndsEveryKind) {
  WorkerSlots slots;
  // One Sleeper per kind, indexed by the kind's numeric value; the vector is sized once, so the
  // pointers the bodies capture stay valid.
  std::vector<Sleeper> sleepers(kWorkerKindCount);
  for (std::size_t kind = 0; kind < kWorkerKindCount; ++kind) {
    ASSERT_TRUE(slots.Start(static_cast<WorkerKind>(kind), sleepers[kind].Body()));
  }
  EXPECT_TRUE(slots.StopAll());
  for (std::size_t kind = 0; kind < kWorkerKindCount; ++kind) {
    SCOPED_TRACE(kind);
    EXPECT_TRUE(sleepers[kind].ended);
    EXPECT_FALSE(sleepers[kind].wait_completed);
    EXPECT_FALSE(slots.Running(static_cast<WorkerKind>(kind)));
  }
}

// StopAll called from a worker ends all other kinds and returns to the caller without requesting a
// stop on the caller's own token.
TEST(WorkerSlotsTest, StopAllFromAWorkerEndsTheOthersAndReturnsToIt) {
  WorkerSlots slots;
  Sleeper sync;
  Sleeper feedback;
  ASSERT_TRUE(slots.Start(WorkerKind::kSync, sync.Body()));
  ASSERT_TRUE(slots.Start(WorkerKind::kFeedbackSend, feedback.Body()));
  std::promise<bool> others_ended;
  ASSERT_TRUE(slots.Start(WorkerKind::kNetworkWatch, [&](std::stop_token stop) {
    const bool all = slots.StopAll();
    others_ended.set_value(all && sync.ended && feedback.ended && !stop.stop_requested());
  }));
  EXPECT_TRUE(others_ended.get_future().get());
}

TEST(WorkerSlotsTest, StopAllEndsWorkersStartedByWorkersItIsStopping) {
  // A worker may start another just before its own stop reaches it (the feedback window's
  // connection test starts the address lookup); that one must not outlive StopAll either.
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    WorkerSlots slots;
    std::atomic<int> entered{0};
    std::atomic<int> left{0};
    // lookup waits until it is stopped; entered and left count how many of its runs began and
    // ended.
    const WorkerFunction lookup = [&](std::stop_token stop) {
      ++entered;
      (void)WaitFor(stop, hours(1));
      ++left;
    };
    // The connect worker keeps starting lookups until it sees its own stop, so new lookups can be
    // started while StopAll is running.
    ASSERT_TRUE(slots.Start(WorkerKind::kFeedbackConnect, [&](std::stop_token stop) {
      while (!stop.stop_requested()) (void)slots.Start(WorkerKind::kIpLookup, lookup);
    }));
    while (entered.load() == 0) std::this_thread::yield();
    ASSERT_TRUE(slots.StopAll());
    EXPECT_FALSE(slots.Running(WorkerKind::kIpLookup));
    EXPECT_FALSE(slots.Running(WorkerKind::kFeedbackConnect));
    // Ends at the first failing round so one bug does not print 300 copies of the same failure.
    if (HasFailure()) break;
  }
}

// A body that never looks at its token holds up StopAll. With a 20 ms limit StopAll returns false
// and leaves the worker in its slot; once the body is released it returns, and StopAll without a
// limit succeeds.
TEST(WorkerSlotsTest, StopAllGivesUpOnAWorkerThatIgnoresItsToken) {
  WorkerSlots slots;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // released is a shared_future copied into the lambda, so the body keeps its own handle to the
  // shared state.
  ASSERT_TRUE(slots.Start(WorkerKind::kFileSize, [released](std::stop_token) { released.wait(); }));
  EXPECT_FALSE(slots.StopAll(milliseconds(20)));
  EXPECT_TRUE(slots.Running(WorkerKind::kFileSize));
  release.set_value();
  EXPECT_TRUE(slots.StopAll());
}

TEST(WorkerSlotsTest, ProcessSlotsStopAll) {
  Sleeper sleeper;
  // Workers() is the process-wide set, shared with any other code in the test process; the test
  // stops it again so no worker outlives the test.
  ASSERT_TRUE(Workers().Start(WorkerKind::kStartup, sleeper.Body()));
  EXPECT_TRUE(Workers().StopAll());
  EXPECT_TRUE(sleeper.ended);
}

}  // namespace
}  // namespace lanling
