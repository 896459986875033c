/*
 * Runs one PCRE2 search over a GBK subject and keeps the outcome in a shared, read-only Result
 * that every reader method consults. Search builds a fresh Result, publishes it in result_ before
 * compiling, compiles with script-like options, then collects the whole match and group spans for
 * the first match or for all of them. MatchCount, GetMatch, GetSubMatch, SubMatchCount and Replace
 * use those spans only after a search that ran to the end; GetPattern works even when compiling
 * failed. Every span is a byte range into Result::subject, so the subject is kept with the spans.
 */
#include "support/formats/regex_matcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "support/runtime/c_handle.h"
#include "support/text/gbk.h"
#include "support/text/text.h"

namespace lanling {
namespace {

using CompileContext = std::unique_ptr<pcre2_compile_context, CDeleter<pcre2_compile_context_free>>;
using MatchContext = std::unique_ptr<pcre2_match_context, CDeleter<pcre2_match_context_free>>;
using Code = std::unique_ptr<pcre2_code, CDeleter<pcre2_code_free>>;
using MatchData = std::unique_ptr<pcre2_match_data, CDeleter<pcre2_match_data_free>>;

// Bounds that keep a pathological pattern (nested quantifiers over a long page) from stalling
// the calling worker; real patterns stay far below them.
constexpr std::uint32_t kMatchLimit = 5'000'000;
// In PCRE2 the depth limit bounds backtracking depth (or heap frames), not the subject length.
constexpr std::uint32_t kDepthLimit = 10'000;
// PCRE2 counts the heap limit in kibibytes, so this is 64 MiB.
constexpr std::uint32_t kHeapLimitKib = 64 * 1024;

// Copies the pattern, writing a double quote for each occurrence of the marker; the search resumes
// after the marker, so markers never overlap.
std::string ExpandQuoteMarker(std::string_view pattern) {
  static const std::string kQuoteMarker = "#引号"_gbk;
  std::string out;
  out.reserve(pattern.size());
  std::size_t copied = 0;
  for (std::size_t at = pattern.find(kQuoteMarker); at != std::string_view::npos;
       at = pattern.find(kQuoteMarker, copied)) {
    out.append(pattern.substr(copied, at - copied));
    out += '"';
    copied = at + kQuoteMarker.size();
  }
  out.append(pattern.substr(copied));
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool RegexMatcher::Search(std::string_view pattern, std::string_view subject, bool case_sensitive,
                          bool multiline, bool global, bool quote_marker) {
  auto result = std::make_shared<Result>();
  // The expanded pattern is stored, so GetPattern returns what was actually compiled.
  result->pattern = quote_marker ? ExpandQuoteMarker(pattern) : std::string(pattern);
  // The subject is copied so the spans stay valid after the caller's buffer goes away.
  result->subject = std::string(subject);
  result->ignore_case = !case_sensitive;
  result->global = global;
  result_ = result;  // a failed search still leaves its pattern readable

  // Script-style line terminators for ".", "^" and "$"; "$" without multiline only at the very
  // end; "\uHHHH" escapes, "[]" and backreferences to unset groups as scripts read them.
  const CompileContext compile_context(pcre2_compile_context_create(nullptr));
  // Returning here leaves ran false, so MatchCount is 0 and Replace is empty.
  if (!compile_context) return false;
  pcre2_set_newline(compile_context.get(), PCRE2_NEWLINE_ANYCRLF);
  // DOLLAR_ENDONLY has no effect once MULTILINE is set.
  std::uint32_t options =
      PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY;
  if (!case_sensitive) options |= PCRE2_CASELESS;
  if (multiline) options |= PCRE2_MULTILINE;

  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  const Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(result->pattern.data()),
                                result->pattern.size(), options, &error_code, &error_offset,
                                compile_context.get()));
  // A compile error leaves no matches; error_code and error_offset are not reported anywhere.
  if (!code) return false;
  // The match data is sized from the pattern, one ovector pair for the whole match and one per
  // group.
  const MatchData match_data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
  const MatchContext match_context(pcre2_match_context_create(nullptr));
  if (!match_data || !match_context) return false;
  pcre2_set_match_limit(match_context.get(), kMatchLimit);
  pcre2_set_depth_limit(match_context.get(), kDepthLimit);
  pcre2_set_heap_limit(match_context.get(), kHeapLimitKib);

  std::uint32_t group_count = 0;
  // CAPTURECOUNT gives the highest group number, so spans always has group_count + 1 entries, even
  // for groups that never matched.
  pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &group_count);
  const auto* text = reinterpret_cast<PCRE2_SPTR>(result->subject.data());
  const std::size_t size = result->subject.size();
  std::size_t start = 0;
  // start may equal size, so an empty match is still tried at the very end of the subject.
  while (start <= size) {
    const int rc =
        pcre2_match(code.get(), text, size, start, 0, match_data.get(), match_context.get());
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) {  // match or depth limit, or an internal error: no trustworthy answer
      // A limit hit partway through a global search discards the matches already found, so callers
      // never see a partial list.
      result->matches.clear();
      result->ran = false;
      return false;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data.get());
    Match match;
    match.spans.resize(group_count + 1);
    for (std::size_t i = 0; i <= group_count; ++i) {
      // A group that took no part stays at {-1, -1}, and SpanText turns that into empty text.
      if (ovector[2 * i] == PCRE2_UNSET) continue;
      match.spans[i] = {static_cast<std::int64_t>(ovector[2 * i]),
                        static_cast<std::int64_t>(ovector[2 * i + 1])};
    }
    result->matches.push_back(std::move(match));
    // Without global, only the first match is kept.
    if (!global) break;
    const std::size_t end = ovector[1];
    // An empty match moves on by one byte, as script engines advance lastIndex.
    start = end > ovector[0] ? end : end + 1;
  }
  // ran is set only after the loop ends normally; the readers treat a false value as no result.
  result->ran = true;
  return true;
}

std::string RegexMatcher::GetPattern() const { return result_ ? result_->pattern : std::string(); }

std::string RegexMatcher::SpanText(const Span& span) const {
  // Covers groups that did not take part.
  if (span.begin < 0) return {};
  return result_->subject.substr(static_cast<std::size_t>(span.begin),
                                 static_cast<std::size_t>(span.end - span.begin));
}

std::int64_t RegexMatcher::FindPosition(const std::string& text, const Match& match) const {
  // FindText takes and returns 1-based positions and returns 0 when nothing is found, so the
  // search starts at the match's own first byte. The text is looked for from the whole match's
  // start, so a group's reported position is the first occurrence of its text at or after that
  // point, not necessarily its own span.
  const std::size_t at =
      FindText(result_->subject, text, match.spans[0].begin + 1, result_->ignore_case);
  // Example: a match at byte 4 searches from position 5; finding it there returns 5, reported as
  // 4.
  return at == 0 ? -2 : static_cast<std::int64_t>(at) - 1;
}

int RegexMatcher::MatchCount() const {
  return result_ && result_->ran ? static_cast<int>(result_->matches.size()) : 0;
}

int RegexMatcher::SubMatchCount() const {
  // MatchCount is 0 both when nothing matched and when the last search did not run.
  if (MatchCount() == 0) return 0;
  return static_cast<int>(result_->matches.front().spans.size()) - 1;
}

std::string RegexMatcher::GetMatch(int n, std::int64_t* position) const {
  // n is 1-based; 0, a negative n, or one past the count gives empty text.
  if (n < 1 || n > MatchCount()) return {};
  const Match& match = result_->matches[static_cast<std::size_t>(n - 1)];
  std::string text = SpanText(match.spans[0]);
  if (position != nullptr) *position = FindPosition(text, match);
  return text;
}

std::string RegexMatcher::GetSubMatch(int n, int k, std::int64_t* position) const {
  if (n < 1 || n > MatchCount()) return {};
  const Match& match = result_->matches[static_cast<std::size_t>(n - 1)];
  // k is 1-based and k = 0 is refused, so the whole match is read only through GetMatch.
  if (k < 1 || static_cast<std::size_t>(k) >= match.spans.size()) return {};
  std::string text = SpanText(match.spans[static_cast<std::size_t>(k)]);
  if (position != nullptr) *position = FindPosition(text, match);
  return text;
}

std::string RegexMatcher::Replace(std::string_view replacement) const {
  // A failed search gives empty text, not the unchanged subject.
  if (!result_ || !result_->ran) return {};
  const std::string& subject = result_->subject;
  std::string out;
  std::size_t copied = 0;
  for (const Match& match : result_->matches) {
    const auto begin = static_cast<std::size_t>(match.spans[0].begin);
    const auto end = static_cast<std::size_t>(match.spans[0].end);
    // Copies the unmatched text between the previous match's end and this match's start.
    out.append(subject, copied, begin - copied);
    const std::size_t groups = match.spans.size() - 1;
    for (std::size_t i = 0; i < replacement.size(); ++i) {
      const char c = replacement[i];
      // A lone "$" at the very end is copied as it stands.
      if (c != '$' || i + 1 == replacement.size()) {
        out += c;
        continue;
      }
      const char next = replacement[i + 1];
      if (next == '$') {
        out += '$';
        ++i;
      } else if (next == '&') {
        out.append(subject, begin, end - begin);
        ++i;
      } else if (next == '`') {
        // "$`" inserts the whole subject before this match, not just the part after the previous
        // match.
        out.append(subject, 0, begin);
        ++i;
      } else if (next == '\'') {
        // "$'" inserts everything after this match, including text that later matches will
        // replace.
        out.append(subject, end);
        ++i;
      } else if (IsDigit(next)) {
        // Two digits win when they name an existing group, as in script engines.
        std::size_t group = static_cast<std::size_t>(next - '0');
        std::size_t used = 1;
        if (i + 2 < replacement.size() && IsDigit(replacement[i + 2])) {
          const std::size_t two = group * 10 + static_cast<std::size_t>(replacement[i + 2] - '0');
          // Example with 3 groups: "$12" gives 12 > 3, so group 1 is used and the "2" is copied
          // literally on the next pass; with 12 groups it is group 12.
          if (two >= 1 && two <= groups) {
            group = two;
            used = 2;
          }
        }
        if (group >= 1 && group <= groups) {
          out += SpanText(match.spans[group]);
          i += used;
        } else {
          // "$0" and references to groups that do not exist are copied literally, "$" here and the
          // digits on the next passes.
          out += c;
        }
      } else {
        out += c;
      }
    }
    copied = end;
  }
  // The text after the last match, or the whole subject when there was no match.
  out.append(subject, copied);
  return out;
}

}  // namespace lanling
