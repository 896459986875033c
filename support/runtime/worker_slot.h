// One handle slot per kind of worker thread, process-wide.
//
// Stopping is cooperative: a worker's function receives a stop token, and every wait and HTTP
// call it makes watches that token. What callers rely on:
//
//  * After Stop(kind) returns to a thread that is not itself being stopped, the worker that was in
//    the slot has returned from its function: it changes nothing any more.
//  * A worker may stop or replace itself (the countdown worker starts its own successor). It is
//    never joined by itself: its stop is requested, so its remaining waits and requests end at
//    once, and the call returns; the worker goes on only to the end of its function. A worker that
//    stops itself must therefore change nothing after that call except what it means to do on its
//    way out. Its thread is joined later by the next call on the slots, or at StopAll.
//  * A worker whose own stop was requested stops and starts nothing: Stop and Start return false
//    at once. A false answer tells a worker that it has been stopped and must end without
//    changing anything.
//  * Two workers may stop each other (the login poll stops the countdown while the countdown's
//    refresh stops the login poll). Every Stop first requests the stop and only then waits, and a
//    waiting Stop gives up as soon as its own caller's stop is requested. So the worker that asked
//    first wins; when both ask at the same moment, both calls return false and neither goes on.
//    No thread ever waits for a thread that waits for it.
//  * Start(kind) stops the worker in the slot first, as above, and only then starts the new one.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace lanling {

enum class WorkerKind : std::size_t {
  kWelcome,
  kStartup,
  kNetworkWatch,
  kQrCountdown,
  kLoginPoll,
  kSessionInit,
  kSync,
  kFeedbackConnect,
  kIpLookup,
  kReconnect,
  kFileSize,
  kFeedbackSend,
  kForwardMonitor,
  kForwardWebhook,
  kMonitorHeartbeat,
};
inline constexpr std::size_t kWorkerKindCount = 15;

using WorkerFunction = std::function<void(std::stop_token)>;

class WorkerSlots final {
 public:
  WorkerSlots() = default;
  // Stops and joins every worker (see StopAll), waiting as long as it takes.
  ~WorkerSlots();
  WorkerSlots(const WorkerSlots&) = delete;
  WorkerSlots& operator=(const WorkerSlots&) = delete;

  // Stops the worker of this kind (if any) and starts `function` in its place. False when the
  // caller is a worker whose own stop was requested (before or during the call): then nothing was
  // started.
  bool Start(WorkerKind kind, WorkerFunction function);

  // Requests the stop of the worker of this kind and waits until its function has returned.
  // True when no worker of this kind runs any more (or it is the caller itself, which only has its
  // stop requested); false when the caller is a worker whose own stop was requested, before the
  // call (then the other worker is left alone) or during the wait.
  bool Stop(WorkerKind kind);

  // True while a worker of this kind has not yet returned from its function.
  [[nodiscard]] bool Running(WorkerKind kind) const;

  // The process-exit path: requests the stop of every worker but the caller, and of any worker
  // they start before their stop reaches them, then waits up to `patience` for them (a worker
  // caller gives up when its own stop is requested). True when every other worker has ended; the
  // stragglers of a false answer stay in their slots.
  bool StopAll(std::chrono::milliseconds patience = std::chrono::milliseconds::max());

 private:
  // What the thread and its stoppers share; the thread's own handle stays with the slots so that
  // a thread never ends up destroying (and joining) itself.
  struct State {
    std::stop_source stop;
    std::thread::id thread_id;
    std::mutex mutex;
    std::condition_variable_any finished_changed;
    bool finished = false;
  };
  struct Worker {
    std::shared_ptr<State> state;
    std::jthread thread;
  };

  static void Run(const std::shared_ptr<State>& state, const WorkerFunction& function);
  static bool WaitFinished(State& state);
  // Moves the slot's worker to the retired list if it is still `state`.
  void RetireLocked(WorkerKind kind, const std::shared_ptr<State>& state);
  // Joins retired workers that have finished (outside the lock: the join takes a moment).
  void Reap();

  mutable std::mutex mutex_;
  std::array<Worker, kWorkerKindCount> slots_;
  std::vector<Worker> retired_;
};

// The slots of this process.
[[nodiscard]] WorkerSlots& Workers();

// The stop token of the worker running on the calling thread; a token that is never stopped on
// any other thread. Lets code deep inside a worker watch the worker's stop without a parameter.
[[nodiscard]] std::stop_token CurrentStopToken();

}  // namespace lanling
