#include "standin/spoken_audio.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

extern char** environ;

namespace lanling::standin {
namespace {

// Longer texts are cut: the real service refuses them, and a demo never sends one.
constexpr std::size_t kMaxTextBytes = 1024;

// A one-way channel; `socket` makes it a socket pair, whose writes can refuse a gone reader
// without raising SIGPIPE in the whole stand-in.
class Pipe {
 public:
  explicit Pipe(bool socket = false) {
    ok_ = socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_.data()) == 0
                 : pipe2(fds_.data(), O_CLOEXEC) == 0;
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] int read_end() const { return fds_[0]; }
  [[nodiscard]] int write_end() const { return fds_[1]; }
  void CloseRead() { Close(fds_[0]); }
  void CloseWrite() { Close(fds_[1]); }

 private:
  static void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  std::array<int, 2> fds_{-1, -1};
  bool ok_ = false;
};

// Starts `argv` (looked up on PATH, no shell) with the given standard input and output; the
// error output goes nowhere. 0 when it could not be started.
pid_t Spawn(std::vector<const char*> argv, int in, int out) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return 0;
  bool ready = posix_spawn_file_actions_adddup2(&actions, in, 0) == 0 &&
               posix_spawn_file_actions_adddup2(&actions, out, 1) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0;
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (ready) {
    ready = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()),
                         environ) == 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  return ready ? pid : 0;
}

bool EndedWell(pid_t pid) {
  if (pid <= 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void SayOnce() {
  static std::once_flag said;
  std::call_once(said, [] {
    std::fprintf(stderr,
                 "lanling-standin: espeak-ng or lame is missing or failed; synthesis answers "
                 "with silence\n");
  });
}

}  // namespace

std::string SpokenMp3(std::string_view utf8_text) {
  utf8_text = utf8_text.substr(0, kMaxTextBytes);
  Pipe text(true);
  Pipe wave;
  Pipe mp3;
  if (!text.ok() || !wave.ok() || !mp3.ok()) return {};
  // -b 1: the input is UTF-8; --stdin: the whole text at once, never an option.
  const pid_t speaker = Spawn({"espeak-ng", "-v", "cmn", "-b", "1", "--stdin", "--stdout"},
                              text.read_end(), wave.write_end());
  const pid_t encoder =
      speaker == 0 ? 0 : Spawn({"lame", "--quiet", "-b", "48", "-", "-"}, wave.read_end(),
                               mp3.write_end());
  text.CloseRead();
  wave.CloseRead();
  wave.CloseWrite();
  mp3.CloseWrite();

  // The text is far below a pipe's capacity, so writing all of it first cannot stall.
  std::size_t written = 0;
  while (speaker != 0 && written < utf8_text.size()) {
    const ssize_t n = ::send(text.write_end(), utf8_text.data() + written,
                             utf8_text.size() - written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // espeak-ng reads its input to the end: the write side must be gone.
  text.CloseWrite();

  std::string audio;
  std::array<char, 16384> buffer{};
  while (encoder != 0) {
    const ssize_t n = ::read(mp3.read_end(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    audio.append(buffer.data(), static_cast<std::size_t>(n));
  }
  const bool spoken = EndedWell(speaker);
  const bool encoded = EndedWell(encoder);
  if (!spoken || !encoded || audio.empty()) {
    SayOnce();
    return {};
  }
  return audio;
}

}  // namespace lanling::standin
