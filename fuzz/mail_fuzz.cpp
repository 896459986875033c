// The feedback mail texts. Parts: a subject, a mailbox, an IP address and a place for the
// IP-location page. Header lines stay single lines that give back the subject and the mailbox; a
// page written with an address and a place reads back as them.
#include <algorithm>
#include <string>
#include <vector>

#include "app/feedback.h"
#include "app/smtp_mail.h"
#include "fuzz/fuzz_support.h"
#include "support/text/gbk.h"
#include "support/text/text.h"

namespace {

using lanling::fuzz::Require;

// The set is built with an explicit length of 3 so that the zero byte is part of it; a plain
// literal would end at that byte.
bool HasLineBreakOrZero(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A refused mailbox must be empty or hold an angle bracket, a blank, CR, LF or another control
// byte (below 0x20, or 0x7F); refusing any other mailbox fails the run.
void CheckHeaders(std::string_view subject, std::string_view mailbox) {
  const auto lines = lanling::MailHeaderLines(subject, mailbox);
  if (!lines) {
    Require(mailbox.empty() || mailbox.find_first_of("<> \r\n") != std::string_view::npos ||
                std::any_of(mailbox.begin(), mailbox.end(),
                            [](char c) {
                              return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
                            }),
            "a plain mailbox is taken");
    return;
  }
  // An accepted mailbox gives exactly three lines: the subject, then From, then To.
  Require(lines->size() == 3, "three header lines");
  for (const std::string& line : *lines) {
    Require(!HasLineBreakOrZero(line), "no header line breaks or ends early");
  }
  constexpr std::string_view kSubject = "Subject: =?GBK?B?";
  const std::string& subject_line = (*lines)[0];
  Require(subject_line.starts_with(kSubject) && subject_line.ends_with("?="),
          "the subject is one encoded word");
  // Strips the 17-byte prefix and the closing "?=": for "Subject: =?GBK?B?QQ==?=", which is 23
  // bytes, substr(17, 4) gives "QQ==".
  std::string encoded =
      subject_line.substr(kSubject.size(), subject_line.size() - kSubject.size() - 2);
  // The decoded bytes must equal the subject as given, so the subject's bytes reach the mail
  // unchanged.
  Require(lanling::Base64Decode(encoded) == subject, "the subject decodes back");
  const std::string address = "<" + std::string(mailbox) + ">";
  Require((*lines)[1] == "From: " + address && (*lines)[2] == "To: " + address,
          "sender and recipient are the mailbox");
}

// Each search restarts past the inserted text, so the blanks just written are never searched
// again: "a&nbsp;&nbsp;b" becomes "a" plus four blanks plus "b".
std::string ReplaceAll(std::string text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// Builds a page with the GBK labels around the address and the place, and expects ReadIpPage to
// give the address exactly and the place with each "&nbsp;" read as two blanks.
void CheckIpPage(std::string_view ip, std::string_view place) {
  using lanling::operator""_gbk;
  const std::string ip_label = "您当前的IP为：<span class=\"red\">"_gbk;
  const std::string place_label = "该IP所在地为：<span>"_gbk;
  const std::string end = "</span></p>";
  // A value that holds the page's own markers cannot be told from the page.
  for (const std::string_view value : {ip, place}) {
    if (value.find(end) != std::string_view::npos || value.find(ip_label) != std::string_view::npos ||
        value.find(place_label) != std::string_view::npos) {
      return;
    }
  }
  const std::string page = "<html><p>" + ip_label + std::string(ip) + end + "<p>" + place_label +
                           std::string(place) + end + "</html>";
  const auto [read_ip, read_place] = lanling::ReadIpPage(page);
  Require(read_ip == ip, "the address reads back");
  Require(read_place == ReplaceAll(std::string(place), "&nbsp;", "  "),
          "the place reads back with its &nbsp; as blanks");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is split into four parts: the subject, the mailbox, the address and the place.
  const auto parts = lanling::fuzz::SplitInput(data, size, 4);
  CheckHeaders(parts[0], parts[1]);
  CheckIpPage(parts[2], parts[3]);
  // The mailbox part is passed last and must end the body; the subject part must appear somewhere
  // in it.
  const std::string body = lanling::FeedbackBody("type", parts[0], parts[2], parts[3], parts[1]);
  Require(body.find(parts[0]) != std::string::npos && body.ends_with(parts[1]),
          "the body carries the text and ends with the contact");
  return 0;
}
