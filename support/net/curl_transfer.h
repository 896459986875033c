// The libcurl machinery shared by the three HTTP clients: one easy handle per call, our own header
// lines in our order, curl's cookie engine off, the raw reply header block captured, size caps,
// cancellation through a stop token and the trust rules of http_trust.h. The clients keep only
// their own header and cookie rules.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace lanling::curl {

// Bodies and header blocks beyond this end the transfer as failed.
inline constexpr std::size_t kReplyCapBytes = std::size_t{64} << 20;
// A reply header block beyond this ends the transfer as failed: real ones are a few KiB, and
// every client scans the block for cookies.
inline constexpr std::size_t kHeaderCapBytes = std::size_t{64} << 10;

struct Request {
  std::string url;
  std::string verb = "GET";
  // Sent with a Content-Length when present, whatever the verb.
  std::optional<std::string> body;
  // Complete "Name: value" lines, sent in this order right after the Host line. curl adds
  // nothing of its own except Host, Content-Length and, when credentials are given, Authorization.
  std::vector<std::string> header_lines;
  bool follow_redirects = true;
  // Sent over a connection of its own, closed afterwards. curl sends a request again by itself
  // when a kept connection dies before the reply, which a request that must never arrive twice
  // cannot allow.
  bool fresh_connection = false;
  // The transfer ends once the final reply's header block is in: its body is neither read nor
  // kept, and whatever becomes of it does not fail the transfer.
  bool header_only = false;
  // Bodies and header blocks beyond this fail the transfer; never more than kReplyCapBytes.
  std::size_t reply_cap = kReplyCapBytes;
  // host:port of an HTTP proxy; empty connects directly (the environment's proxy is never used).
  std::string proxy;
  std::string user_name;
  std::string password;
  std::string proxy_user_name;
  std::string proxy_password;
  // 0 keeps libcurl's default (which includes name resolution).
  std::int64_t connect_timeout_ms = 0;
  // Once connected, the transfer ends when no byte moves either way for this long; 0: no limit.
  std::int64_t idle_timeout_ms = 0;
  std::stop_token stop;
};

// How far a transfer got; a failed transfer stops at one of these.
enum class Stage {
  kSetup,       // the handle could not be prepared
  kConnect,     // resolving, connecting, TLS, or writing the request
  kAwaitReply,  // the request went out but no complete reply header block came back
  kReadBody,    // the header block arrived, the body did not arrive whole
  kDone,
};

struct Reply {
  Stage stage = Stage::kSetup;
  bool over_cap = false;   // a reply exceeded the cap; headers and body are dropped
  bool cancelled = false;  // the stop token ended it
  long status = 0;
  // The final reply's raw header block as received: status line, header lines, closing blank
  // line. Blocks of redirects followed and of interim 1xx replies are not kept.
  std::string headers;
  std::string body;

  [[nodiscard]] bool ok() const { return stage == Stage::kDone; }
};

[[nodiscard]] Reply Perform(const Request& request);

// Puts the program's trust rules on an easy handle of another protocol (mail): the peer is always
// verified, against the system's store plus the installation's extra CA file. `extra_ca` must
// outlive the handle's transfers.
bool UseProgramTrust(void* easy, const std::string& extra_ca);

// Makes every time-out of this process at most `limit_ms` (0 lifts the limit), so that tests can
// sit out a stalled server within their patience.
void LimitTimeoutsForTesting(std::int64_t limit_ms);

// The URL in curl's normal form when it splits into an http or https URL with a host.
[[nodiscard]] std::optional<std::string> SplitHttpUrl(std::string_view url);

// The lines of a CR LF separated header text, empty lines left out.
[[nodiscard]] std::vector<std::string> SplitHeaderText(std::string_view text);

// Request lines set one by one, as a header object does: a line whose name (compared without
// case) is already present replaces it in place, an empty value removes it, and a line without
// a name is not set.
class HeaderSet final {
 public:
  void Set(std::string_view name, std::string_view value);
  void SetLine(std::string_view line);
  [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> names_;
  std::vector<std::string> lines_;
};

}  // namespace lanling::curl
