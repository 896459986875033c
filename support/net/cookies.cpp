#include "support/net/cookies.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "support/text/text.h"

namespace lanling {
namespace {

constexpr std::string_view kSetCookie = "Set-Cookie";
constexpr std::string_view kItemSeparator = "; ";

// Items of a cookie text: an empty text has none, a closing ";" adds no empty item, but ";;"
// does hold one.
std::vector<std::string_view> SplitItems(std::string_view text) {
  std::vector<std::string_view> items;
  if (text.empty()) return items;
  std::size_t begin = 0;
  for (std::size_t at = text.find(';'); at != std::string_view::npos; at = text.find(';', begin)) {
    items.push_back(text.substr(begin, at - begin));
    begin = at + 1;
  }
  if (begin < text.size()) items.push_back(text.substr(begin));
  return items;
}

// The merge has removed every blank, so the name needs no trimming.
std::string_view CookieName(std::string_view item) { return item.substr(0, item.find('=')); }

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

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// Control bytes never belong in a cookie, and a CR or LF would end the Cookie line it is sent in.
// An item holding one is refused whole: cutting the bytes out could turn it into another cookie's
// name and let it replace that cookie. GBK trail bytes are never control bytes.
std::string WithoutControlItems(std::string_view text) {
  if (!HasControl(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // Each item leaves with the ";" after it, so the empty items around it stay as they were.
  const std::vector<std::string_view> items = SplitAt(text, ";");
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (HasControl(items[i])) continue;
    out.append(items[i]);
    if (i + 1 < items.size()) out.push_back(';');
  }
  return out;
}

// Lines of a header block: servers end them with CRLF, but a bare LF ends one too in practice.
std::vector<std::string_view> HeaderLines(std::string_view headers) {
  std::vector<std::string_view> lines = SplitAt(headers, "\n");
  for (std::string_view& line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return lines;
}

}  // namespace

std::string MergeCookies(std::string& kept, std::string& fresh) {
  kept = RemoveBlanks(WithoutControlItems(kept));
  fresh = RemoveBlanks(WithoutControlItems(fresh));

  // Sets of names and items keep a reply with thousands of cookies linear.
  std::vector<std::string_view> merged = SplitItems(fresh);
  std::unordered_set<std::string_view> names;
  for (const std::string_view item : merged) names.insert(CookieName(item));
  for (const std::string_view item : SplitItems(kept)) {
    if (names.insert(CookieName(item)).second) merged.push_back(item);
  }

  // Deleted cookies go, and of items written alike only the first stays.
  std::string out;
  std::unordered_set<std::string_view> written;
  for (const std::string_view item : merged) {
    if (IsDeleted(item) || !written.insert(item).second) continue;
    if (written.size() > 1) out.append(kItemSeparator);
    out.append(item);
  }
  kept = std::move(out);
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
  for (const std::string_view line : HeaderLines(headers)) {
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
    if (HasControl(cookie)) continue;
    cookies.append(cookie);
    cookies.append(kItemSeparator);
  }
  if (!cookies.empty()) cookies.resize(cookies.size() - kItemSeparator.size());
  return cookies;
}

}  // namespace lanling
