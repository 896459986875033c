#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "support/runtime/run_program.h"

extern char** environ;

namespace lanling {
namespace {

// Nothing to wait for but the child, and no signal of our own to wait on in a threaded
// process: a short poll costs next to nothing beside the program's own run.
constexpr std::chrono::milliseconds kPollInterval{5};

class SpawnActions final {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  // The child's standard streams on the null device: it must not read ours or write into them.
  [[nodiscard]] bool NullStreams() {
    return ok_ && posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) == 0 &&
           posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0) == 0;
  }
  [[nodiscard]] const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// The child's end, or nothing while it runs.
std::optional<RunResult> Ended(pid_t pid) {
  int status = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(pid, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return std::nullopt;
  if (got < 0) return RunResult::kFailed;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? RunResult::kSucceeded : RunResult::kFailed;
}

RunResult EndByForce(pid_t pid, RunResult why) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return why;
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                     std::stop_token stop) {
  if (argv.empty()) return RunResult::kNotStarted;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  SpawnActions actions;
  if (!actions.NullStreams()) return RunResult::kNotStarted;
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ) != 0) {
    return RunResult::kNotStarted;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (const std::optional<RunResult> result = Ended(pid)) return *result;
    if (stop.stop_requested()) return EndByForce(pid, RunResult::kStopped);
    if (std::chrono::steady_clock::now() >= deadline) {
      return EndByForce(pid, RunResult::kTimedOut);
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace lanling
