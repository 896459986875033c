#include "payment/announcement_queue.h"

#include <cstdio>
#include <system_error>
#include <utility>

#include "support/settings/program_paths.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;

void RemoveFile(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
}

}  // namespace

AnnouncementQueue::AnnouncementQueue(MediaPlayer& player, std::function<Clock::time_point()> now)
    : state_(std::make_shared<State>()) {
  state_->player = &player;
  state_->now = std::move(now);
}

AnnouncementQueue::~AnnouncementQueue() {
  std::lock_guard lock(state_->mutex);
  for (const Entry& entry : state_->waiting) RemoveFile(entry.path);
  state_->waiting.clear();
  // The player keeps its callback; it finds nothing to hand over any more.
  state_->player = nullptr;
}

void AnnouncementQueue::Add(const fs::path& path, SpeechTurn turn) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  Entry entry{path, turn, s.now()};
  if (turn == SpeechTurn::kInOrder) {
    s.waiting.push_back(std::move(entry));
    if (!s.playing) PlayNext(state_);
    return;
  }
  // A sentence in order that was cut off is heard whole after the notice; an older notice is
  // simply replaced.
  if (s.playing && s.playing->turn == SpeechTurn::kInOrder) {
    s.waiting.push_front(std::move(*s.playing));
  } else if (s.playing) {
    RemoveFile(s.playing->path);
  }
  s.playing.reset();
  s.waiting.push_front(std::move(entry));
  PlayNext(state_);
}

void AnnouncementQueue::PlayNext(const std::shared_ptr<State>& state) {
  State& s = *state;
  if (s.player == nullptr) return;
  const Clock::time_point now = s.now();
  while (!s.waiting.empty()) {
    Entry entry = std::move(s.waiting.front());
    s.waiting.pop_front();
    const Clock::duration waited = now - entry.added;
    if (waited > kLongestWait) {
      std::fprintf(
          stderr, "lanling: voice: dropped %s after waiting %lld s\n",
          Utf8FromPath(entry.path.filename()).c_str(),
          static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(waited).count()));
      RemoveFile(entry.path);
      continue;
    }
    const std::uint64_t id = ++s.play_id;
    s.playing = std::move(entry);
    const fs::path path = s.playing->path;
    s.player->PlayFile(path, [weak = std::weak_ptr<State>(state), id, path] {
      // With the queue gone, the file has no other owner left.
      if (!Finished(weak, id)) RemoveFile(path);
    });
    return;
  }
}

bool AnnouncementQueue::Finished(const std::weak_ptr<State>& weak, std::uint64_t play_id) {
  const std::shared_ptr<State> state = weak.lock();
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  // The end of a file that was cut off or replaced since changes nothing.
  if (play_id != state->play_id || !state->playing) return true;
  RemoveFile(state->playing->path);
  state->playing.reset();
  PlayNext(state);
  return true;
}

}  // namespace lanling
