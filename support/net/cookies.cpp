#include "support/net/cookies.h"

#include <algorithm>
#include <vector>

#include "support/text/text.h"

namespace lanling {
namespace {

constexpr std::string_view kSetCookie = "Set-Cookie";
constexpr std::string_view kItemSeparator = "; ";

// Items of a cookie text: an empty text has none, a closing ";" adds no empty item, but ";;"
// does hold one.
std::vector<std::string> SplitItems(std::string_view text) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  std::size_t begin = 0;
  for (std::size_t at = text.find(';'); at != std::string_view::npos; at = text.find(';', begin)) {
    items.emplace_back(text.substr(begin, at - begin));
    begin = at + 1;
  }
  if (begin < text.size()) items.emplace_back(text.substr(begin));
  return items;
}

std::string CookieName(std::string_view item) {
  const std::size_t equals = item.find('=');
  return Trim(equals == std::string_view::npos ? item : item.substr(0, equals));
}

bool IsDeleted(std::string_view item) {
  constexpr std::string_view kDeleted = "=deleted";
  return item.size() >= kDeleted.size() && item.substr(item.size() - kDeleted.size()) == kDeleted;
}

std::vector<std::string_view> SplitAt(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, begin)) {
    parts.push_back(text.substr(begin, at - begin));
    begin = at + separator.size();
  }
  parts.push_back(text.substr(begin));
  return parts;
}

std::string JoinItems(const std::vector<std::string_view>& items) {
  std::string out;
  for (const std::string_view item : items) {
    out.append(item);
    out.append(kItemSeparator);
  }
  if (!out.empty()) out.resize(out.size() - kItemSeparator.size());
  return out;
}

std::string DropRepeats(std::string_view text) {
  std::vector<std::string_view> seen;
  for (const std::string_view item : SplitAt(text, kItemSeparator)) {
    if (std::find(seen.begin(), seen.end(), item) == seen.end()) seen.push_back(item);
  }
  return JoinItems(seen);
}

// Control bytes never belong in a cookie, and a CR or LF would end the Cookie line it is sent in.
// GBK trail bytes are never control bytes, so dropping them byte by byte is safe.
std::string WithoutControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) out.push_back(c);
  }
  return out;
}

}  // namespace

std::string MergeCookies(std::string& kept, std::string& fresh) {
  kept = RemoveBlanks(WithoutControls(kept));
  fresh = RemoveBlanks(WithoutControls(fresh));

  std::vector<std::string> merged = SplitItems(fresh);
  std::vector<std::string> names;
  names.reserve(merged.size());
  for (const std::string& item : merged) names.push_back(CookieName(item));
  for (std::string& item : SplitItems(kept)) {
    std::string name = CookieName(item);
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(std::move(name));
    merged.push_back(std::move(item));
  }

  std::vector<std::string_view> alive;
  for (const std::string& item : merged) {
    if (!IsDeleted(item)) alive.emplace_back(item);
  }
  kept = DropRepeats(JoinItems(alive));
  return kept;
}

std::string NormalizeSetCookieNames(std::string_view headers) {
  std::string out(headers);
  for (std::size_t at = FindText(out, kSetCookie, 1, true); at != 0;
       at = FindText(out, kSetCookie, static_cast<std::int64_t>(at + kSetCookie.size()), true)) {
    out.replace(at - 1, kSetCookie.size(), kSetCookie);
  }
  return out;
}

std::string CookiesFromHeaders(std::string_view headers) {
  std::string cookies;
  for (const std::string_view line : SplitAt(headers, "\r\n")) {
    if (line.find(kSetCookie) == std::string_view::npos) continue;
    std::string cookie;
    if (line.find(';') != std::string_view::npos) {
      cookie = Trim(TextBetween(line, "Set-Cookie:", ";"));
    } else {
      std::string rest(line);
      constexpr std::string_view kLabel = "Set-Cookie:";
      for (std::size_t at = FindText(rest, kLabel, 1, true); at != 0;
           at = FindText(rest, kLabel, static_cast<std::int64_t>(at), true)) {
        rest.erase(at - 1, kLabel.size());
      }
      cookie = Trim(rest);
    }
    cookies.append(WithoutControls(cookie));
    cookies.append(kItemSeparator);
  }
  if (!cookies.empty()) cookies.resize(cookies.size() - kItemSeparator.size());
  return cookies;
}

}  // namespace lanling
