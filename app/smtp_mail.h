// Feedback mail over SMTP (libcurl). The account's password never crosses the network in the
// clear: a server reached as smtp:// must offer STARTTLS (else nothing is sent, not even the
// user name), one reached as smtps:// speaks TLS from the start; the server's certificate is
// always verified. No text here names the account in an error.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "support/settings/installation_settings.h"

namespace lanling {

struct MailAccount {
  // "host", "host:port" (STARTTLS, port 25 by default) or "smtps://host:port" (TLS at once).
  std::string server;
  std::string user_name;
  std::string password;
  // The feedback mailbox: recipient and sender.
  std::string mailbox;
};

[[nodiscard]] MailAccount MailAccountFrom(const InstallationSettings& installation);

struct MailMessage {
  std::string subject;               // GBK
  std::string body;                  // GBK, sent as text/plain in GBK
  std::filesystem::path attachment;  // empty: none, or the bytes below
  // Attached from memory under this file name when no file is named.
  std::string attachment_name;
  std::string attachment_bytes;
};

// The header lines of a mail from and to `mailbox`, the GBK subject as one encoded word; nullopt
// when the mailbox would not stay one address on one line (a control byte, a blank, "<" or ">").
[[nodiscard]] std::optional<std::vector<std::string>> MailHeaderLines(std::string_view subject,
                                                                      std::string_view mailbox);

// Connects, secures the connection and signs in; true when all three worked within `timeout`
// (which bounds the connection; the sign-in gets a few times as long).
[[nodiscard]] bool CheckMailLogin(const MailAccount& account, std::chrono::milliseconds timeout,
                                  std::stop_token stop = {});

// Sends `message` from the mailbox to the mailbox. Empty when the server took it; otherwise a
// short description of the failure.
[[nodiscard]] std::string SendMail(const MailAccount& account, const MailMessage& message,
                                   std::stop_token stop = {});

}  // namespace lanling
