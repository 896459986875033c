// Cookie merge and the scan of raw header blocks. Parts: kept cookies, fresh cookies, a header
// block.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "support/net/cookies.h"
#include "support/text/text.h"

namespace {

using lanling::fuzz::Require;

std::vector<std::string_view> Items(std::string_view text) {
  std::vector<std::string_view> items;
  if (text.empty()) return items;
  std::size_t begin = 0;
  for (std::size_t at = text.find("; "); at != std::string_view::npos;
       at = text.find("; ", begin)) {
    items.push_back(text.substr(begin, at - begin));
    begin = at + 2;
  }
  items.push_back(text.substr(begin));
  return items;
}

std::vector<std::string_view> SplitAtSemicolons(std::string_view text) {
  std::vector<std::string_view> items;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find(';', begin);
    if (end == std::string_view::npos) end = text.size();
    items.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return items;
}

std::string_view NameOf(std::string_view item) { return item.substr(0, item.find('=')); }

bool Contains(const std::vector<std::string_view>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

// The items of a cookie text as the merge reads them: blanks gone, an item with a control byte
// refused whole.
std::vector<std::string_view> ReadableItems(std::string_view text) {
  std::vector<std::string_view> items = SplitAtSemicolons(text);
  std::erase_if(items, HasControl);
  return items;
}

bool EndsDeleted(std::string_view item) { return item.ends_with("=deleted"); }

// The cookies a list of items leaves, as a set: no empty or deleted item, no repeat.
std::vector<std::string_view> Cookies(std::vector<std::string_view> items) {
  std::erase_if(items, [](std::string_view item) { return item.empty() || EndsDeleted(item); });
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = lanling::fuzz::SplitInput(data, size, 3);
  std::string kept(parts[0]);
  std::string fresh(parts[1]);
  const std::string merged = lanling::MergeCookies(kept, fresh);

  Require(merged == kept, "the merged text is also the new kept text");
  Require(fresh.find(' ') == std::string::npos, "the fresh text loses its blanks");
  Require(!HasControl(merged), "no control byte reaches a Cookie line");
  const std::vector<std::string_view> items = Items(merged);
  for (std::size_t i = 0; i < items.size(); ++i) {
    Require(!EndsDeleted(items[i]), "a deleted cookie is gone");
    Require(std::find(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(i), items[i]) ==
                items.begin() + static_cast<std::ptrdiff_t>(i),
            "no item is kept twice");
  }
  // The merge rule itself: every fresh cookie stays; a kept one stays when neither a fresh one nor
  // an earlier kept one has its name; "=deleted" removes; an item with a control byte never counts.
  const std::string fresh_text = lanling::RemoveBlanks(parts[1]);
  const std::string kept_text = lanling::RemoveBlanks(parts[0]);
  std::vector<std::string_view> expected;
  std::vector<std::string_view> names;
  for (const std::string_view item : ReadableItems(fresh_text)) {
    expected.push_back(item);
    names.push_back(NameOf(item));
  }
  for (const std::string_view item : ReadableItems(kept_text)) {
    if (!Contains(names, NameOf(item))) expected.push_back(item);
    names.push_back(NameOf(item));
  }
  Require(Cookies(expected) == Cookies(items), "fresh cookies replace kept ones of their name");

  const std::string normalized = lanling::NormalizeSetCookieNames(parts[2]);
  Require(normalized.size() == parts[2].size(), "normalising names only changes their case");
  const std::string cookies = lanling::CookiesFromHeaders(normalized);
  const std::size_t lines = static_cast<std::size_t>(
      std::count(normalized.begin(), normalized.end(), '\n') + 1);
  Require(Items(cookies).size() <= lines, "at most one cookie per header line");
  Require(!HasControl(cookies), "a cookie with a control byte is refused");
  return 0;
}
