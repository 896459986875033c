// Cookies are kept by the program itself as one text of name=value pairs joined by "; ". No
// domain, path or expiry is tracked: a cookie is its name, and the value "deleted" removes it.
#pragma once

#include <string>
#include <string_view>

namespace lanling {

// Folds the cookies a reply has just set (`fresh`) into the kept text. Both variables are
// rewritten: `kept` becomes the merged text (also returned) and `fresh` loses all its blanks.
// Newer cookies come first; a kept cookie survives only when no newer one has its name.
std::string MergeCookies(std::string& kept, std::string& fresh);

// Rewrites every "Set-Cookie", whatever its case, as "Set-Cookie", so that the scan below finds
// header names written by any server.
[[nodiscard]] std::string NormalizeSetCookieNames(std::string_view headers);

// The name=value pairs that the Set-Cookie lines of a raw header block set, joined by "; ".
// Attributes after the first ";" are dropped. Expects names already normalised.
[[nodiscard]] std::string CookiesFromHeaders(std::string_view headers);

}  // namespace lanling
