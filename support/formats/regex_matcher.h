// One regular expression run over one GBK subject, with the matches and their groups kept for
// reading. Patterns use ECMAScript-style syntax and are matched byte-wise, so positions are byte
// offsets into the GBK subject.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lanling {

class RegexMatcher final {
 public:
  // Runs `pattern` over `subject` and keeps every match (only the first unless `global`). Case is
  // ignored unless `case_sensitive`; "^" and "$" match at line breaks when `multiline`. With
  // `quote_marker`, every "#引号" in the pattern stands for a double quote. Returns false when
  // the pattern cannot be run (invalid, or too costly for the subject); a search that finds
  // nothing still returns true.
  bool Search(std::string_view pattern, std::string_view subject, bool case_sensitive = false,
              bool multiline = true, bool global = true, bool quote_marker = false);

  // The pattern of the last Search, after the quote marker was expanded.
  [[nodiscard]] std::string GetPattern() const;

  // The subject with the matches replaced by `replacement`, in which "$1".."$99", "$&", "$`",
  // "$'" and "$$" are expanded. Empty when the last Search failed.
  [[nodiscard]] std::string Replace(std::string_view replacement) const;

  [[nodiscard]] int MatchCount() const;

  // Match `n` (1-based). When `position` is given it receives the 0-based byte offset of the text
  // at or after the match start, or -2 when it cannot be found there.
  [[nodiscard]] std::string GetMatch(int n, std::int64_t* position = nullptr) const;

  // Group `k` of match `n` (both 1-based); empty when the group took part in no match.
  [[nodiscard]] std::string GetSubMatch(int n, int k, std::int64_t* position = nullptr) const;

  // Number of groups of the first match; 0 when nothing matched.
  [[nodiscard]] int SubMatchCount() const;

 private:
  struct Span {
    std::int64_t begin = -1;  // -1: the group did not take part
    std::int64_t end = -1;
  };
  struct Match {
    std::vector<Span> spans;  // [0] is the whole match, then one per group
  };
  // Immutable after a Search, so copies of a matcher share it.
  struct Result {
    std::string pattern;
    std::string subject;
    bool ran = false;
    bool ignore_case = true;
    bool global = true;
    std::vector<Match> matches;
  };

  [[nodiscard]] std::string SpanText(const Span& span) const;
  [[nodiscard]] std::int64_t FindPosition(const std::string& text, const Match& match) const;

  std::shared_ptr<const Result> result_;
};

}  // namespace lanling
