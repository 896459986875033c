// The lanling-standin program as the demo and run scripts use it: they copy its sz.ini as soon as
// it prints the control page's line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/settings/installation_settings.h"
#include "support/settings/program_paths.h"
#include "tests/testing/temp_dir.h"

namespace lanling::standin {
namespace {

using Clock = std::chrono::steady_clock;

// The program with its output on a pipe; ended with SIGTERM, as the scripts end it.
class StandinProgram final {
 public:
  explicit StandinProgram(const std::filesystem::path& dir) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::execl(LANLING_STANDIN_EXECUTABLE, LANLING_STANDIN_EXECUTABLE, "--dir", dir.c_str(),
              "--base-port", "0", "--silent", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~StandinProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  StandinProgram(const StandinProgram&) = delete;
  StandinProgram& operator=(const StandinProgram&) = delete;

  // Everything printed up to the first line starting with `prefix`, that line included; empty
  // when the program ended or a minute passed first.
  std::string ReadThrough(const std::string& prefix) {
    const auto give_up = Clock::now() + std::chrono::minutes(1);
    std::string text = "\n";  // so that the first line starts after a line break too
    while (Clock::now() < give_up && out_ >= 0) {
      const std::size_t at = text.find("\n" + prefix);
      if (at != std::string::npos && text.find('\n', at + 1) != std::string::npos) {
        return text.substr(1, text.find('\n', at + 1));
      }
      pollfd wait{out_, POLLIN, 0};
      if (::poll(&wait, 1, 1000) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return {};
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(StandinProgramTest, TheSettingsAreWholeWhenTheControlPageIsAnnounced) {
  const testing::TempDir dir;
  StandinProgram program(dir.path());
  const std::string printed = program.ReadThrough("control page ");
  ASSERT_FALSE(printed.empty());

  OverrideProgramDirectory(dir.path());
  const InstallationSettings settings = LoadInstallationSettings();
  OverrideProgramDirectory({});
  // Every host the program printed is in the file, down to the probe page and the CA.
  for (const std::string* host :
       {&settings.web_host, &settings.web_host2, &settings.login_host, &settings.qr_host,
        &settings.push_host, &settings.push_host2, &settings.speech_token_host,
        &settings.speech_host, &settings.version_host, &settings.ip_host}) {
    SCOPED_TRACE(*host);
    EXPECT_EQ(host->rfind("127.0.0.1:", 0), 0u);
    EXPECT_NE(printed.find("://" + *host + "\n"), std::string::npos);
  }
  ASSERT_EQ(settings.probe_url.back(), '/');
  EXPECT_NE(printed.find(settings.probe_url.substr(0, settings.probe_url.size() - 1) + "\n"),
            std::string::npos);
  EXPECT_EQ(settings.ca_file, (dir / "standin-ca.pem").string());
  EXPECT_FALSE(settings.speech_client_id.empty());
  EXPECT_FALSE(settings.speech_client_secret.empty());
}

}  // namespace
}  // namespace lanling::standin
