#include "app/smtp_mail.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>

#include "support/net/curl_transfer.h"
#include "support/net/http_trust.h"
#include "support/runtime/c_handle.h"
#include "support/text/text.h"

namespace lanling {
namespace {

using EasyHandle = CHandle<CURL, curl_easy_cleanup>;
using StringList = CHandle<curl_slist, curl_slist_free_all>;
using MimeHandle = CHandle<curl_mime, curl_mime_free>;

constexpr std::chrono::milliseconds kSendTimeout{120000};

std::string MailUrl(const std::string& server) {
  if (server.rfind("smtps://", 0) == 0 || server.rfind("smtp://", 0) == 0) return server;
  return "smtp://" + server;
}

int OnProgress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

template <typename T>
bool Set(CURL* easy, CURLoption option, T value) {
  return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

// A handle that speaks only SMTP over TLS to the account's server, signed in as the account.
struct Transfer {
  EasyHandle easy{curl_easy_init()};
  std::string url;
  std::string extra_ca = ExtraCaFile();
  std::stop_token stop;

  bool Prepare(const MailAccount& account, std::chrono::milliseconds connect_timeout,
               std::chrono::milliseconds total_timeout) {
    CURL* handle = easy.get();
    url = MailUrl(account.server);
    return handle != nullptr && Set(handle, CURLOPT_URL, url.c_str()) &&
           Set(handle, CURLOPT_NOSIGNAL, 1L) && Set(handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps") &&
           // A stop must not wait for the mail server's name lookup to finish.
           Set(handle, CURLOPT_QUICK_EXIT, 1L) &&
           Set(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL)) &&
           curl::UseProgramTrust(handle, extra_ca) &&
           Set(handle, CURLOPT_USERNAME, account.user_name.c_str()) &&
           Set(handle, CURLOPT_PASSWORD, account.password.c_str()) &&
           Set(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count())) &&
           Set(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout.count())) &&
           Set(handle, CURLOPT_XFERINFOFUNCTION, &OnProgress) &&
           Set(handle, CURLOPT_XFERINFODATA, &stop) && Set(handle, CURLOPT_NOPROGRESS, 0L);
  }
};

}  // namespace

MailAccount MailAccountFrom(const InstallationSettings& installation) {
  return {installation.mail_server, installation.mail_account, installation.mail_password,
          installation.mailbox};
}

std::optional<std::vector<std::string>> MailHeaderLines(std::string_view subject,
                                                        std::string_view mailbox) {
  const bool one_address =
      !mailbox.empty() && std::none_of(mailbox.begin(), mailbox.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F || c == '<' || c == '>';
      });
  if (!one_address) return std::nullopt;
  const std::string address = "<" + std::string(mailbox) + ">";
  return std::vector<std::string>{
      "Subject: =?GBK?B?" + Base64Encode(subject) + "?=", "From: " + address, "To: " + address};
}

bool CheckMailLogin(const MailAccount& account, std::chrono::milliseconds timeout,
                    std::stop_token stop) {
  if (account.server.empty()) return false;
  Transfer transfer;
  transfer.stop = std::move(stop);
  if (!transfer.Prepare(account, timeout, timeout * 5)) return false;
  // A harmless command after the sign-in: curl sends it instead of a mail.
  if (!Set(transfer.easy.get(), CURLOPT_CUSTOMREQUEST, "NOOP") ||
      !Set(transfer.easy.get(), CURLOPT_NOBODY, 1L)) {
    return false;
  }
  return curl_easy_perform(transfer.easy.get()) == CURLE_OK;
}

std::string SendMail(const MailAccount& account, const MailMessage& message, std::stop_token stop) {
  if (account.server.empty() || account.mailbox.empty()) return "no mail account";
  const auto header_lines = MailHeaderLines(message.subject, account.mailbox);
  if (!header_lines) return "the mailbox is not one address";
  Transfer transfer;
  transfer.stop = std::move(stop);
  CURL* easy = transfer.easy.get();
  if (!transfer.Prepare(account, std::chrono::milliseconds(2000), kSendTimeout)) {
    return "mail transfer could not be prepared";
  }
  const std::string address = "<" + account.mailbox + ">";
  StringList recipients(curl_slist_append(nullptr, address.c_str()));
  StringList headers;
  for (const std::string& line : *header_lines) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return "out of memory";
    (void)headers.release();
    headers.reset(grown);
  }

  MimeHandle mime(curl_mime_init(easy));
  curl_mimepart* text = curl_mime_addpart(mime.get());
  bool ok = recipients && text != nullptr &&
            curl_mime_data(text, message.body.data(), message.body.size()) == CURLE_OK &&
            curl_mime_type(text, "text/plain; charset=GBK") == CURLE_OK &&
            curl_mime_encoder(text, "base64") == CURLE_OK;
  const bool from_file = !message.attachment.empty();
  // curl reads file names as UTF-8 on Windows, as the bytes they are elsewhere.
  const std::u8string attachment = message.attachment.u8string();
  if (ok && (from_file || !message.attachment_bytes.empty())) {
    curl_mimepart* file = curl_mime_addpart(mime.get());
    ok = file != nullptr &&
         (from_file ? curl_mime_filedata(file, reinterpret_cast<const char*>(attachment.c_str()))
                    : curl_mime_data(file, message.attachment_bytes.data(),
                                     message.attachment_bytes.size())) == CURLE_OK &&
         (from_file || curl_mime_filename(file, message.attachment_name.c_str()) == CURLE_OK) &&
         curl_mime_type(file, "application/octet-stream") == CURLE_OK &&
         curl_mime_encoder(file, "base64") == CURLE_OK;
  }
  ok = ok && Set(easy, CURLOPT_MAIL_FROM, address.c_str()) &&
       Set(easy, CURLOPT_MAIL_RCPT, recipients.get()) &&
       Set(easy, CURLOPT_HTTPHEADER, headers.get()) && Set(easy, CURLOPT_MIMEPOST, mime.get());
  if (!ok) return "mail could not be prepared";
  const CURLcode code = curl_easy_perform(easy);
  return code == CURLE_OK ? std::string() : std::string(curl_easy_strerror(code));
}

}  // namespace lanling
