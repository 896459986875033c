#include "support/runtime/worker_slot.h"

#include <algorithm>
#include <utility>

namespace lanling {
namespace {

// The worker running on this thread, if any: tells a worker's own calls apart from other callers.
// Both stay trivially destructible: mingw's emulated TLS frees a thread-local's storage before its
// destructor runs at thread exit. The token lives in Run's frame.
thread_local const void* current_worker = nullptr;
thread_local const std::stop_token* current_token_of_worker = nullptr;

std::stop_token CurrentToken() {
  return current_token_of_worker != nullptr ? *current_token_of_worker : std::stop_token();
}

std::size_t Index(WorkerKind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

WorkerSlots::~WorkerSlots() {
  StopAll();
  std::lock_guard lock(mutex_);
  // The one thread that must not be joined here is the caller's own.
  auto release_own = [](Worker& worker) {
    if (worker.state && worker.state.get() == current_worker) worker.thread.detach();
  };
  for (Worker& worker : slots_) release_own(worker);
  for (Worker& worker : retired_) release_own(worker);
}

void WorkerSlots::Run(const std::shared_ptr<State>& state, const WorkerFunction& function) {
  current_worker = state.get();
  const std::stop_token token = state->stop.get_token();
  current_token_of_worker = &token;
  function(token);
  current_token_of_worker = nullptr;
  {
    std::lock_guard lock(state->mutex);
    state->finished = true;
  }
  state->finished_changed.notify_all();
  current_worker = nullptr;
}

bool WorkerSlots::WaitFinished(State& state) {
  // Waiting on the caller's own token is what breaks a cross-stop: the worker we wait for has
  // asked for our stop before it began to wait for us.
  std::unique_lock lock(state.mutex);
  return state.finished_changed.wait(lock, CurrentToken(), [&state] { return state.finished; });
}

bool WorkerSlots::Start(WorkerKind kind, WorkerFunction function) {
  Worker& slot = slots_[Index(kind)];
  for (;;) {
    // A stopped worker touches no other worker: whoever stopped it then wins a cross-stop.
    if (CurrentToken().stop_requested()) return false;
    std::shared_ptr<State> old;
    {
      std::lock_guard lock(mutex_);
      old = slot.state;
    }
    if (old) {
      old->stop.request_stop();
      if (old.get() != current_worker && !WaitFinished(*old)) return false;
    }
    {
      std::lock_guard lock(mutex_);
      // Another thread may have started a worker of this kind while we waited: stop that one too.
      if (slot.state != old) continue;
      if (old) retired_.push_back(std::move(slot));
      auto state = std::make_shared<State>();
      slot.state = state;
      slot.thread = std::jthread([state, run = std::move(function)] { Run(state, run); });
    }
    Reap();
    return true;
  }
}

bool WorkerSlots::Stop(WorkerKind kind) {
  std::shared_ptr<State> state;
  {
    std::lock_guard lock(mutex_);
    state = slots_[Index(kind)].state;
  }
  if (state) {
    if (state.get() == current_worker) {
      state->stop.request_stop();
      return true;
    }
    if (CurrentToken().stop_requested()) return false;
    state->stop.request_stop();
    if (!WaitFinished(*state)) return false;
    std::lock_guard lock(mutex_);
    RetireLocked(kind, state);
  }
  Reap();
  return true;
}

bool WorkerSlots::Running(WorkerKind kind) const {
  std::shared_ptr<State> state;
  {
    std::lock_guard lock(mutex_);
    state = slots_[Index(kind)].state;
  }
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  return !state->finished;
}

bool WorkerSlots::StopAll(std::chrono::milliseconds patience) {
  const bool forever = patience == std::chrono::milliseconds::max();
  const auto deadline = forever ? std::chrono::steady_clock::time_point::max()
                                : std::chrono::steady_clock::now() + patience;
  // A worker may start another just before its own stop reaches it, so look again after each
  // round until a round finds no worker it has not stopped yet. The stopped are held, not just
  // remembered by address: a freed state's address may come back for a new one.
  std::vector<std::shared_ptr<State>> stopped;
  bool all_ended = true;
  while (all_ended) {
    std::vector<std::shared_ptr<State>> states;
    {
      std::lock_guard lock(mutex_);
      auto add = [&](const Worker& worker) {
        // The caller (a worker ending the program, perhaps) is the one thread left running.
        if (!worker.state || worker.state.get() == current_worker) return;
        if (std::find(stopped.begin(), stopped.end(), worker.state) != stopped.end()) return;
        states.push_back(worker.state);
      };
      for (const Worker& worker : slots_) add(worker);
      for (const Worker& worker : retired_) add(worker);
    }
    if (states.empty()) break;
    for (const auto& state : states) {
      state->stop.request_stop();
      stopped.push_back(state);
    }
    for (const auto& state : states) {
      std::unique_lock lock(state->mutex);
      auto finished = [&state] { return state->finished; };
      const bool ended =
          forever ? state->finished_changed.wait(lock, CurrentToken(), finished)
                  : state->finished_changed.wait_until(lock, CurrentToken(), deadline, finished);
      all_ended = all_ended && ended;
    }
  }
  {
    std::lock_guard lock(mutex_);
    // Stragglers stay in their slots, so that Running and a later Stop still see them.
    for (std::size_t kind = 0; kind < kWorkerKindCount; ++kind) {
      const std::shared_ptr<State> state = slots_[kind].state;
      if (!state) continue;
      std::lock_guard state_lock(state->mutex);
      if (state->finished) RetireLocked(static_cast<WorkerKind>(kind), state);
    }
  }
  Reap();
  return all_ended;
}

void WorkerSlots::RetireLocked(WorkerKind kind, const std::shared_ptr<State>& state) {
  Worker& slot = slots_[Index(kind)];
  if (slot.state != state) return;
  retired_.push_back(std::move(slot));
  slot = Worker{};
}

void WorkerSlots::Reap() {
  std::vector<Worker> finished;
  {
    std::lock_guard lock(mutex_);
    auto still_running = [](const Worker& worker) {
      if (worker.state.get() == current_worker) return true;
      std::lock_guard state_lock(worker.state->mutex);
      return !worker.state->finished;
    };
    auto done = std::stable_partition(retired_.begin(), retired_.end(), still_running);
    std::move(done, retired_.end(), std::back_inserter(finished));
    retired_.erase(done, retired_.end());
  }
  // Leaving scope joins them; each has already returned from its function.
}

WorkerSlots& Workers() {
  static WorkerSlots slots;
  return slots;
}

std::stop_token CurrentStopToken() { return CurrentToken(); }

}  // namespace lanling
