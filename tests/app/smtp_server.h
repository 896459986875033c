// A real SMTP server for one test (smtp_server.py on python3-aiosmtpd), with a certificate made
// for the test and trusted beside the stand-in's.
#pragma once

#include <openssl/pem.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "standin/standin.h"
#include "standin/tls_material.h"
#include "support/net/http_trust.h"
#include "support/settings/installation_settings.h"
#include "tests/testing/free_port.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/wait_until.h"

extern char** environ;

namespace lanling::testing {

inline constexpr const char* kMailUser = "feedbackbot1";
inline constexpr const char* kMailPassword = "S3cret-Pass_14";
inline constexpr const char* kMailbox = "feedbackbot1@mail.test";

// Writes a server certificate and key to `mail_dir` (cert.pem, key.pem) and trusts its issuer
// beside the stand-in's; `dir` keeps the joined list.
inline bool TrustMailCertificate(const std::filesystem::path& dir,
                                 const std::filesystem::path& mail_dir,
                                 const standin::Standin& standin) {
  auto material = standin::MakeTlsMaterial();
  if (!material) return false;
  std::filesystem::create_directories(mail_dir);
  WriteFileBytes(mail_dir / "cert.pem", standin::CertificatePem(material->server_cert.get()));
  BIO* key = BIO_new_file((mail_dir / "key.pem").c_str(), "w");
  if (key == nullptr) return false;
  const bool written = PEM_write_bio_PrivateKey(key, material->server_key.get(), nullptr, nullptr,
                                                0, nullptr, nullptr) == 1;
  BIO_free(key);
  WriteFileBytes(dir / "cas.pem", ReadFileBytes(standin.CaFile()) +
                                      standin::CertificatePem(material->ca_cert.get()));
  SetExtraCaFile((dir / "cas.pem").string());
  return written;
}

// Points the program's mail account at a server on `port` of this machine.
inline void UseMailServer(InstallationSettings& installation, int port) {
  installation.mail_server = "127.0.0.1:" + std::to_string(port);
  installation.mail_account = kMailUser;
  installation.mail_password = kMailPassword;
  installation.mailbox = kMailbox;
}

// The server on a port of its own, writing what it receives into `folder`; stopped with it.
// With `tls` it expects the folder to hold cert.pem and key.pem.
class SmtpServer final {
 public:
  SmtpServer(const std::filesystem::path& folder, bool tls) : folder_(folder) {
    port_ = FreeLoopbackPort();
    std::filesystem::create_directories(folder_);
    std::vector<std::string> args{"/usr/bin/python3", LANLING_SMTP_SERVER, std::to_string(port_),
                                  folder_.string(),   kMailUser,           kMailPassword};
    if (tls) {
      args.push_back((folder_ / "cert.pem").string());
      args.push_back((folder_ / "key.pem").string());
    } else {
      args.push_back("--no-tls");
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~SmtpServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      (void)waitpid(pid_, nullptr, 0);
    }
  }
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  [[nodiscard]] bool WaitReady() const {
    return pid_ > 0 && WaitUntil([&] { return std::filesystem::exists(folder_ / "ready"); });
  }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string File(std::string_view name) const {
    return ReadFileBytes(folder_ / name);
  }
  [[nodiscard]] bool Has(std::string_view name) const {
    return std::filesystem::exists(folder_ / name);
  }
  // How the server ends every mail from now on.
  enum class MailEnd { kAccept, kRefuse, kHangUp };
  void EndMail(MailEnd end) const {
    std::error_code error;
    if (end == MailEnd::kAccept) {
      std::filesystem::remove(folder_ / "refuse", error);
    } else {
      WriteFileBytes(folder_ / "refuse", end == MailEnd::kHangUp ? "hang up" : "554");
    }
  }

 private:
  std::filesystem::path folder_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace lanling::testing
