#include "support/formats/json_doc.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <variant>

#include "support/text/gbk.h"

namespace lanling {
namespace json_detail {

struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

struct Value {
  // Alternatives in this order: null, boolean, number, string (UTF-8), array, object.
  std::variant<std::monostate, bool, double, std::string, Array, Object> data;
};

struct Member {
  std::string name;
  Value value;
};

}  // namespace json_detail

namespace {

using json_detail::Array;
using json_detail::Member;
using json_detail::Object;
using json_detail::Value;

constexpr int kMaxDepth = 512;
// What one parsed text may cost in memory, counted as the size of an object member per value
// plus the bytes of its strings. The tree of "[0,0,...]" is some 20 times its text; this keeps
// a hostile reply under 100 MB, growing arrays' slack included, while a real reply of the
// session uses well under a tenth of it.
constexpr std::size_t kParseBudgetBytes = std::size_t{64} << 20;
// An element set far past the end would fill the gap with nulls; beyond this it is refused.
constexpr std::size_t kMaxArraySize = std::size_t{1} << 20;
constexpr char32_t kReplacement = '?';

bool IsNull(const Value& v) { return std::holds_alternative<std::monostate>(v.data); }

void AppendUtf8(char32_t cp, std::string& out) {
  // Lone surrogates from \u escapes are kept in the same 3-byte form, so they reach the writer.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Writes the UTF-8 form of `cp` at `at` (room for four bytes) and returns the bytes written.
std::size_t PutUtf8(char32_t cp, char* at) {
  if (cp < 0x80) {
    at[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    at[0] = static_cast<char>(0xC0 | (cp >> 6));
    at[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    at[0] = static_cast<char>(0xE0 | (cp >> 12));
    at[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    at[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  at[0] = static_cast<char>(0xF0 | (cp >> 18));
  at[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  at[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  at[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Reads one character of text this unit wrote itself (well-formed, surrogates allowed).
char32_t NextUtf8(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) { return static_cast<char32_t>(s[i + k]) & 0x3F; };
  char32_t cp = b;
  std::size_t length = 1;
  if (b >= 0xF0 && i + 3 < s.size()) {
    cp = ((b & 0x07u) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    length = 4;
  } else if (b >= 0xE0 && i + 2 < s.size()) {
    cp = ((b & 0x0Fu) << 12) | (cont(1) << 6) | cont(2);
    length = 3;
  } else if (b >= 0xC0 && i + 1 < s.size()) {
    cp = ((b & 0x1Fu) << 6) | cont(1);
    length = 2;
  }
  i += length;
  return cp;
}

// Code page 936 as tables taken once from iconv, so that a 150 KB reply converts in a single
// table-driven pass instead of an iconv round trip per string.
class GbkCodec final {
 public:
  static const GbkCodec& Get() {
    static const GbkCodec codec;
    return codec;
  }

  // Decodes the GBK character at `i` and moves past it; an unreadable byte is skipped as "?",
  // as the program's other GBK conversions do.
  char32_t Decode(std::string_view gbk, std::size_t& i) const {
    const auto lead = static_cast<unsigned char>(gbk[i]);
    if (lead < 0x80) {
      ++i;
      return lead;
    }
    if (lead == 0x80) {
      ++i;
      return euro_ != 0 ? euro_ : kReplacement;
    }
    if (lead <= 0xFE && i + 1 < gbk.size()) {
      const auto trail = static_cast<unsigned char>(gbk[i + 1]);
      if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
        const char16_t cp = forward_[PairIndex(lead, trail)];
        if (cp != 0) {
          i += 2;
          return cp;
        }
      }
    }
    ++i;
    return kReplacement;
  }

  // Writes the GBK form of a non-ASCII `cp` at `at` (room for two bytes); returns the bytes.
  std::size_t PutGbk(char32_t cp, char* at) const {
    const std::uint16_t code = cp < 0x10000 ? reverse_[cp] : 0;
    if (code == 0) {
      at[0] = static_cast<char>(kReplacement);
      return 1;
    }
    if (code < 0x100) {
      at[0] = static_cast<char>(code);
      return 1;
    }
    at[0] = static_cast<char>(code >> 8);
    at[1] = static_cast<char>(code & 0xFF);
    return 2;
  }

  // Writes at `at` (room for four bytes) what the non-ASCII `cp` becomes when its text is
  // converted to GBK and read back: the character GBK has for it, or "?" when GBK lacks it.
  // Returns the bytes written.
  std::size_t PutThroughGbk(char32_t cp, char* at) const {
    char code[2];
    const std::string_view gbk(code, PutGbk(cp, code));
    std::size_t written = 0;
    for (std::size_t i = 0; i < gbk.size();) written += PutUtf8(Decode(gbk, i), at + written);
    return written;
  }

  void AppendGbk(char32_t cp, std::string& out) const {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      return;
    }
    const std::uint16_t code = cp < 0x10000 ? reverse_[cp] : 0;
    if (code == 0) {
      out += static_cast<char>(kReplacement);
    } else if (code < 0x100) {
      out += static_cast<char>(code);
    } else {
      out += static_cast<char>(code >> 8);
      out += static_cast<char>(code & 0xFF);
    }
  }

 private:
  static std::size_t PairIndex(unsigned lead, unsigned trail) {
    return (lead - 0x81) * 191 + (trail - 0x40);
  }

  // The one non-ASCII character of `token`, or 0 when it holds anything else.
  static char32_t SingleCharacter(std::string_view token) {
    if (token.size() < 2 || token.size() > 3) return 0;
    std::size_t i = 0;
    const char32_t cp = NextUtf8(token, i);
    return i == token.size() && cp >= 0x80 ? cp : 0;
  }

  GbkCodec() : forward_(std::size_t{126} * 191, 0), reverse_(0x10000, 0) {
    // One character per conversion: glibc re-reads the rest of its input after every
    // unconvertible character, which makes one long conversion quadratic.
    TextConverter decoder("UTF-8", "GBK");
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
      for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        const char pair[] = {static_cast<char>(lead), static_cast<char>(trail)};
        const char32_t cp = SingleCharacter(decoder.Convert(std::string_view(pair, 2), ""));
        forward_[PairIndex(lead, trail)] = static_cast<char16_t>(cp);
      }
    }
    euro_ = static_cast<char16_t>(SingleCharacter(decoder.Convert("\x80", "")));

    TextConverter encoder("GBK", "UTF-8");
    std::string character;
    for (char32_t cp = 0x80; cp < 0x10000; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      character.clear();
      AppendUtf8(cp, character);
      const std::string code = encoder.Convert(character, "");
      if (code.size() == 2) {
        reverse_[cp] = static_cast<std::uint16_t>((static_cast<unsigned char>(code[0]) << 8) |
                                                  static_cast<unsigned char>(code[1]));
      } else if (code == "\x80") {
        reverse_[cp] = 0x80;
      }
    }
  }

  std::vector<char16_t> forward_;
  char16_t euro_ = 0;
  std::vector<std::uint16_t> reverse_;
};

// Program texts end at their first zero byte.
std::string_view CutAtNul(std::string_view text) { return text.substr(0, text.find('\0')); }

// Eight bytes at a time: a text is mostly long runs of plain ASCII.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

std::uint64_t LoadWord(const char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Whether any byte of `word` is `byte` (exact, no false positives).
bool HasByte(std::uint64_t word, unsigned char byte) {
  const std::uint64_t x = word ^ (kOnes * byte);
  return ((x - kOnes) & ~x & kHighBits) != 0;
}

// Whether every byte of `word` is below 0x80.
bool AllAscii(std::uint64_t word) { return (word & kHighBits) == 0; }

// Whether every byte of `word` is plain string text: at least 0x20, below 0x80, no quote and no
// backslash.
bool AllPlainStringBytes(std::uint64_t word) {
  const bool has_control = ((word - kOnes * 0x20) & ~word & kHighBits) != 0;
  return AllAscii(word) && !has_control && !HasByte(word, '"') && !HasByte(word, '\\');
}

std::string GbkToUnicode(std::string_view gbk) {
  const GbkCodec& codec = GbkCodec::Get();
  gbk = CutAtNul(gbk);
  std::string out;
  out.reserve(gbk.size() + gbk.size() / 2);
  for (std::size_t i = 0; i < gbk.size();) AppendUtf8(codec.Decode(gbk, i), out);
  return out;
}

std::string UnicodeToGbk(std::string_view utf8) {
  const GbkCodec& codec = GbkCodec::Get();
  utf8 = CutAtNul(utf8);  // a "\u0000" in a string ends it as program text
  // No character is longer in GBK than in UTF-8.
  std::string out(utf8.size(), '\0');
  char* const start = out.data();
  char* at = start;
  for (std::size_t i = 0; i < utf8.size();) {
    if (i + 8 <= utf8.size() && AllAscii(LoadWord(utf8.data() + i))) {
      std::memcpy(at, utf8.data() + i, 8);
      at += 8;
      i += 8;
      continue;
    }
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      *at++ = static_cast<char>(b);
      ++i;
    } else {
      at += codec.PutGbk(NextUtf8(utf8, i), at);
    }
  }
  out.resize(static_cast<std::size_t>(at - start));
  return out;
}

// Length of the UTF-8 sequence that `lead` starts, counted as the program's UTF-8 to GBK
// conversion skips an unconvertible one; a stray byte counts as one.
std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// The character of the well-formed `length`-byte group at `at`, or nothing when the group
// encodes no character (overlong, a surrogate, beyond U+10FFFF).
std::optional<char32_t> DecodeUtf8(const char* at, std::size_t length) {
  const auto byte = [at](std::size_t k) { return static_cast<unsigned char>(at[k]); };
  const auto cont = [&](std::size_t k) { return static_cast<char32_t>(byte(k) & 0x3F); };
  if (length == 2) return ((byte(0) & 0x1Fu) << 6) | cont(1);
  if (length == 3) {
    if ((byte(0) == 0xE0 && byte(1) < 0xA0) || (byte(0) == 0xED && byte(1) > 0x9F)) return {};
    return ((byte(0) & 0x0Fu) << 12) | (cont(1) << 6) | cont(2);
  }
  if ((byte(0) == 0xF0 && byte(1) < 0x90) || (byte(0) == 0xF4 && byte(1) > 0x8F)) return {};
  return ((byte(0) & 0x07u) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
}

// ---------------------------------------------------------------------------------------------
// Reading JSON text (RFC 8259) straight from GBK bytes, or from UTF-8 bytes read as if the text
// had been converted to GBK first.

enum class Source { kGbk, kUtf8 };

class Parser final {
 public:
  Parser(std::string_view text, Source source)
      : text_(CutAtNul(text)), source_(source), codec_(GbkCodec::Get()) {}

  bool ParseDocument(Value& out) {
    SkipBlanks();
    if (!ParseValue(out, 0)) return false;
    SkipBlanks();
    return pos_ == text_.size();
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

  void SkipBlanks() {
    while (!AtEnd()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  bool Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // False once the tree would cost more than the budget.
  bool Spend(std::size_t bytes) {
    if (bytes > budget_) return false;
    budget_ -= bytes;
    return true;
  }

  bool ParseValue(Value& out, int depth) {
    if (!Spend(sizeof(Member))) return false;
    switch (Peek()) {
      case '{':
        return ParseObject(out, depth + 1);
      case '[':
        return ParseArray(out, depth + 1);
      case '"': {
        std::string text;
        if (!ParseString(text) || !Spend(text.size())) return false;
        out.data = std::move(text);
        return true;
      }
      case 't':
        out.data = true;
        return Literal("true");
      case 'f':
        out.data = false;
        return Literal("false");
      case 'n':
        out.data = std::monostate{};
        return Literal("null");
      default: {
        double number = 0;
        if (!ParseNumber(number)) return false;
        out.data = number;
        return true;
      }
    }
  }

  // Items and members gather in a scratch list per depth, reused from one array or object to the
  // next; each array or object then takes one allocation of its exact size.
  template <typename List>
  static List& Scratch(std::vector<std::unique_ptr<List>>& lists, int depth) {
    const auto at = static_cast<std::size_t>(depth);
    while (lists.size() <= at) lists.push_back(std::make_unique<List>());
    List& list = *lists[at];
    list.clear();
    return list;
  }
  template <typename List>
  static List Exact(List& scratch) {
    List list;
    list.reserve(scratch.size());
    std::move(scratch.begin(), scratch.end(), std::back_inserter(list));
    scratch.clear();
    return list;
  }

  bool ParseArray(Value& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++pos_;
    Array& items = Scratch(item_scratch_, depth);
    SkipBlanks();
    if (Peek() == ']') {
      ++pos_;
      out.data = std::move(items);
      return true;
    }
    while (true) {
      SkipBlanks();
      items.emplace_back();
      if (!ParseValue(items.back(), depth)) return false;
      SkipBlanks();
      const char c = Peek();
      ++pos_;
      if (c == ']') break;
      if (c != ',') return false;
    }
    out.data = Exact(items);
    return true;
  }

  bool ParseObject(Value& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++pos_;
    Object& members = Scratch(member_scratch_, depth);
    SkipBlanks();
    if (Peek() == '}') {
      ++pos_;
      out.data = std::move(members);
      return true;
    }
    while (true) {
      SkipBlanks();
      if (Peek() != '"') return false;
      Member& member = members.emplace_back();
      if (!ParseString(member.name) || !Spend(member.name.size())) return false;
      SkipBlanks();
      if (Peek() != ':') return false;
      ++pos_;
      SkipBlanks();
      if (!ParseValue(member.value, depth)) return false;
      SkipBlanks();
      const char c = Peek();
      ++pos_;
      if (c == '}') break;
      if (c != ',') return false;
    }
    MergeDuplicateNames(members);
    out.data = Exact(members);
    return true;
  }

  // Duplicate names keep the first place and the last value. A hash table reused across objects
  // finds them in one pass, so a hostile reply with many names cannot make this quadratic.
  void MergeDuplicateNames(Object& members) {
    std::size_t size = 16;
    while (size < 2 * members.size()) size *= 2;
    slots_.assign(size, kEmptySlot);
    bool merged = false;
    for (std::size_t i = 0; i < members.size(); ++i) {
      const std::size_t hash = std::hash<std::string_view>{}(members[i].name);
      for (std::size_t at = hash & (size - 1);; at = (at + 1) & (size - 1)) {
        if (slots_[at] == kEmptySlot) {
          slots_[at] = i;
          break;
        }
        Member& first = members[slots_[at]];
        if (first.name == members[i].name) {
          first.value = std::move(members[i].value);
          if (!merged) merged_away_.assign(members.size(), false);
          merged_away_[i] = true;
          merged = true;
          break;
        }
      }
    }
    if (!merged) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (!merged_away_[i]) {
        if (kept != i) members[kept] = std::move(members[i]);
        ++kept;
      }
    }
    members.resize(kept);
  }

  bool Hex4(char32_t& out) {
    if (pos_ + 4 > text_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      unsigned digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return false;
      }
      out = (out << 4) | digit;
    }
    return true;
  }

  bool ParseEscape(std::string& out) {
    if (AtEnd()) return false;
    const char c = text_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u': {
        char32_t unit = 0;
        if (!Hex4(unit)) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
          const std::size_t after_high = pos_;
          pos_ += 2;
          char32_t low = 0;
          if (Hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
            AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
            return true;
          }
          pos_ = after_high;  // a lone high surrogate; the next escape stands on its own
        }
        AppendUtf8(unit, out);
        return true;
      }
      default:
        return false;
    }
  }

  bool ParseString(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      const std::size_t run_start = pos_;
      while (pos_ + 8 <= text_.size() && AllPlainStringBytes(LoadWord(text_.data() + pos_))) {
        pos_ += 8;
      }
      while (!AtEnd()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      out.append(text_, run_start, pos_ - run_start);
      if (AtEnd()) return false;
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++pos_;
        if (!ParseEscape(out)) return false;
      } else if (source_ == Source::kUtf8) {
        AppendUtf8Run(out);
      } else {
        AppendGbkRun(out);
      }
    }
  }

  // Decodes the run of bytes above 0x7F at pos_ in one go, a character per `put`, which writes
  // the UTF-8 it makes of the character at pos_ and moves past it. A Chinese text is mostly such
  // runs. Every character that starts inside the run takes at least one of its bytes and becomes
  // at most three UTF-8 bytes; the last one may end on the byte after the run.
  template <typename Put>
  void AppendRun(std::string& out, Put put) {
    std::size_t end = pos_;
    while (end < text_.size() && static_cast<unsigned char>(text_[end]) >= 0x80) ++end;
    const std::size_t old_size = out.size();
    out.resize(old_size + 3 * (end - pos_) + 4);
    char* const start = out.data() + old_size;
    char* at = start;
    while (pos_ < end) at += put(end, at);
    out.resize(old_size + static_cast<std::size_t>(at - start));
  }

  void AppendGbkRun(std::string& out) {
    AppendRun(out,
              [this](std::size_t, char* at) { return PutUtf8(codec_.Decode(text_, pos_), at); });
  }

  // Reads UTF-8 characters as they come back from GBK, so the tree is the one the GBK text would
  // give. Bytes that are no UTF-8 become "?" as the program's conversion makes them: one per stray
  // byte, one per lead with its continuations. Continuation bytes are above 0x7F, so every
  // well-formed character lies inside the run.
  void AppendUtf8Run(std::string& out) {
    AppendRun(out, [this](std::size_t end, char* at) -> std::size_t {
      const char* const lead = text_.data() + pos_;
      std::size_t length = Utf8SequenceLength(static_cast<unsigned char>(*lead));
      for (std::size_t k = 1; k < length; ++k) {
        if (pos_ + k >= end || (static_cast<unsigned char>(lead[k]) & 0xC0) != 0x80) length = 1;
      }
      const std::optional<char32_t> cp =
          length > 1 ? DecodeUtf8(lead, length) : std::optional<char32_t>();
      pos_ += length;
      if (!cp) {
        *at = static_cast<char>(kReplacement);
        return 1;
      }
      return codec_.PutThroughGbk(*cp, at);
    });
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  bool ParseNumber(double& out) {
    const std::size_t start = pos_;
    if (Peek() == '-') ++pos_;
    const std::size_t int_start = pos_;
    if (Peek() == '0') {
      ++pos_;
    } else if (IsDigit(Peek())) {
      while (IsDigit(Peek())) ++pos_;
    } else {
      return false;
    }
    const std::size_t int_end = pos_;
    std::size_t frac_start = pos_;
    std::size_t frac_end = pos_;
    if (Peek() == '.') {
      ++pos_;
      frac_start = pos_;
      if (!IsDigit(Peek())) return false;
      while (IsDigit(Peek())) ++pos_;
      frac_end = pos_;
    }
    std::int64_t exponent = 0;
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      bool negative = false;
      if (Peek() == '+' || Peek() == '-') negative = text_[pos_++] == '-';
      if (!IsDigit(Peek())) return false;
      while (IsDigit(Peek())) {
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (text_[pos_] - '0');
        ++pos_;
      }
      if (negative) exponent = -exponent;
    }

    // Plain integers of up to 15 digits (ids, times, counts) are exact in a double as they are.
    if (frac_start == frac_end && pos_ == int_end && int_end - int_start <= 15) {
      std::int64_t whole = 0;
      for (std::size_t i = int_start; i < int_end; ++i) whole = whole * 10 + (text_[i] - '0');
      out = static_cast<double>(start == int_start ? whole : -whole);
      // "-0" stays a negative zero, as the full reader gives it.
      if (start != int_start && whole == 0) out = -0.0;
      return true;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    const auto [end, error] = std::from_chars(first, last, out);
    if (error == std::errc() && end == last) return true;
    if (error != std::errc::result_out_of_range) return false;
    // Too large becomes Infinity and too small 0, as script engines read such numbers.
    std::int64_t magnitude = 0;
    if (text_[int_start] != '0') {
      magnitude = static_cast<std::int64_t>(int_end - int_start) + exponent;
    } else {
      std::size_t i = frac_start;
      while (i < frac_end && text_[i] == '0') ++i;
      magnitude = exponent - static_cast<std::int64_t>(i - frac_start);
    }
    const bool negative = text_[start] == '-';
    out = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) out = -out;
    return true;
  }

  std::string_view text_;
  Source source_;
  std::size_t pos_ = 0;
  std::size_t budget_ = kParseBudgetBytes;
  static constexpr std::size_t kEmptySlot = static_cast<std::size_t>(-1);
  std::vector<std::unique_ptr<Array>> item_scratch_;
  std::vector<std::unique_ptr<Object>> member_scratch_;
  std::vector<std::size_t> slots_;
  std::vector<bool> merged_away_;
  const GbkCodec& codec_;
};

std::optional<Value> ParseJson(std::string_view text, Source source = Source::kGbk) {
  Value value;
  if (!Parser(text, source).ParseDocument(value)) return std::nullopt;
  return value;
}

// The root becomes the parsed value, or null when the text did not parse.
bool TakeRoot(Value& root, std::optional<Value> value) {
  root.data = std::monostate{};
  if (!value) return false;
  root = std::move(*value);
  return !IsNull(root);
}

// ---------------------------------------------------------------------------------------------
// Writing: compact text, script-engine number forms and escapes, GBK out.

void AppendJsNumber(double x, std::string& out) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  if (x == 0) {
    out += '0';
    return;
  }
  if (x < 0) {
    out += '-';
    x = -x;
  }
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = scientific.find('e');
  std::string digits(1, scientific[0]);
  if (e > 1) digits.append(scientific.substr(2, e - 2));
  int exponent = 0;
  std::string_view exponent_text = scientific.substr(e + 1);
  if (!exponent_text.empty() && exponent_text[0] == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // the value is 0.digits * 10^n
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out += '.';
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += n - 1 >= 0 ? "e+" : "e-";
    out += std::to_string(std::abs(n - 1));
  }
}

bool NeedsUnicodeEscape(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x600 && cp <= 0x604) ||
         cp == 0x70F || cp == 0x17B4 || cp == 0x17B5 || (cp >= 0x200C && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
         (cp >= 0xFFF0 && cp <= 0xFFFF);
}

void AppendQuoted(std::string_view utf8, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const GbkCodec& codec = GbkCodec::Get();
  out += '"';
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const char32_t cp = NextUtf8(utf8, i);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (NeedsUnicodeEscape(cp)) {
          out += "\\u";
          for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
        } else {
          codec.AppendGbk(cp, out);
        }
    }
  }
  out += '"';
}

void AppendJson(const Value& value, std::string& out) {
  switch (value.data.index()) {
    case 0:
      out += "null";
      break;
    case 1:
      out += std::get<bool>(value.data) ? "true" : "false";
      break;
    case 2:
      AppendJsNumber(std::get<double>(value.data), out);
      break;
    case 3:
      AppendQuoted(std::get<std::string>(value.data), out);
      break;
    case 4: {
      out += '[';
      bool first = true;
      for (const Value& item : std::get<Array>(value.data)) {
        if (!first) out += ',';
        first = false;
        AppendJson(item, out);
      }
      out += ']';
      break;
    }
    default: {
      out += '{';
      bool first = true;
      for (const Member& member : std::get<Object>(value.data)) {
        if (!first) out += ',';
        first = false;
        AppendQuoted(member.name, out);
        out += ':';
        AppendJson(member.value, out);
      }
      out += '}';
    }
  }
}

std::string ToJson(const Value& value) {
  std::string out;
  AppendJson(value, out);
  return out;
}

// The text a host reads from a member: a string's characters, a number with up to 15
// significant digits (whole numbers below 10^15 as plain digits).
std::string PlainText(const Value& value) {
  switch (value.data.index()) {
    case 0:
      return {};
    case 1:
      return std::get<bool>(value.data) ? "true" : "false";
    case 2: {
      const double x = std::get<double>(value.data);
      if (x == 0) return "0";
      if (!std::isfinite(x)) return std::isnan(x) ? "NaN" : (x > 0 ? "Infinity" : "-Infinity");
      char buffer[40];
      const auto result =
          std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::general, 15);
      std::string text(buffer, result.ptr);
      for (char& c : text) {
        if (c == 'e') c = 'E';
      }
      return text;
    }
    case 3:
      return UnicodeToGbk(std::get<std::string>(value.data));
    default:
      return ToJson(value);
  }
}

bool Truthy(const Value& value) {
  switch (value.data.index()) {
    case 0:
      return false;
    case 1:
      return std::get<bool>(value.data);
    case 2: {
      const double x = std::get<double>(value.data);
      return x != 0 && !std::isnan(x);
    }
    case 3:
      return !std::get<std::string>(value.data).empty();
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------------------------
// Member paths.

struct Segment {
  std::string key;  // UTF-8 member name; for an index its canonical digits
  bool is_index = false;
  std::size_t index = 0;
};
using Path = std::vector<Segment>;

enum class PathRule {
  kMember,           // "root.path": empty or "["-led paths do not evaluate
  kMemberOrElement,  // as kMember, but "[i]..." reads from a root array
  kRootWhenEmpty,    // as kMember, but an empty path is the root itself
};

std::optional<Path> ParsePath(std::string_view path, PathRule rule) {
  Path segments;
  if (path.empty()) {
    if (rule == PathRule::kRootWhenEmpty) return segments;
    return std::nullopt;
  }
  if (path[0] == '[' && rule != PathRule::kMemberOrElement) return std::nullopt;
  std::size_t pos = 0;
  bool expect_name = path[0] != '[';
  while (true) {
    if (expect_name) {
      const std::size_t end = path.find_first_of(".[]", pos);
      const std::size_t stop = end == std::string_view::npos ? path.size() : end;
      if (stop == pos) return std::nullopt;
      segments.push_back({GbkToUnicode(path.substr(pos, stop - pos)), false, 0});
      pos = stop;
    } else {
      ++pos;  // "["
      const std::size_t close = path.find(']', pos);
      if (close == std::string_view::npos || close == pos) return std::nullopt;
      std::size_t index = 0;
      for (std::size_t i = pos; i < close; ++i) {
        if (path[i] < '0' || path[i] > '9') return std::nullopt;
        index =
            index > kMaxArraySize ? index : index * 10 + static_cast<std::size_t>(path[i] - '0');
      }
      std::string key(path.substr(pos, close - pos));
      key.erase(0, std::min(key.find_first_not_of('0'), key.size() - 1));
      segments.push_back({std::move(key), true, index});
      pos = close + 1;
    }
    if (pos == path.size()) return segments;
    if (path[pos] == '.') {
      ++pos;
      expect_name = true;
    } else if (path[pos] == '[') {
      expect_name = false;
    } else {
      return std::nullopt;
    }
  }
}

Value* FindMember(Object& members, std::string_view name) {
  for (Member& member : members) {
    if (member.name == name) return &member.value;
  }
  return nullptr;
}

Value* Child(Value& parent, const Segment& segment) {
  if (auto* members = std::get_if<Object>(&parent.data)) return FindMember(*members, segment.key);
  if (auto* items = std::get_if<Array>(&parent.data)) {
    if (segment.is_index && segment.index < items->size()) return &(*items)[segment.index];
  }
  return nullptr;
}

Value* Resolve(Value& root, const Path& path, std::size_t count) {
  Value* current = &root;
  for (std::size_t i = 0; i < count && current != nullptr; ++i) {
    current = Child(*current, path[i]);
  }
  return current;
}

const Value* Resolve(const Value& root, const std::optional<Path>& path) {
  if (!path) return nullptr;
  // Reading never changes the tree; the shared walker takes a mutable root.
  return Resolve(const_cast<Value&>(root), *path, path->size());
}

// The slot the last segment names below an existing container, created when missing. Null when
// the path runs through a missing member or the parent cannot hold such a member.
Value* Slot(Value& root, const Path& path) {
  if (path.empty()) return &root;
  Value* parent = Resolve(root, path, path.size() - 1);
  if (parent == nullptr) return nullptr;
  const Segment& last = path.back();
  if (auto* members = std::get_if<Object>(&parent->data)) {
    if (Value* existing = FindMember(*members, last.key)) return existing;
    members->push_back({last.key, Value{}});
    return &members->back().value;
  }
  if (auto* items = std::get_if<Array>(&parent->data)) {
    if (!last.is_index || last.index >= kMaxArraySize) return nullptr;
    if (last.index >= items->size()) items->resize(last.index + 1);
    return &(*items)[last.index];
  }
  return nullptr;
}

bool Assign(Value& root, const std::optional<Path>& path, Value value) {
  if (!path) return false;
  Value* slot = Slot(root, *path);
  if (slot == nullptr) return false;
  *slot = std::move(value);
  return true;
}

std::optional<Value> StringOrJson(std::string_view text, bool as_json) {
  if (as_json) return ParseJson(text);
  return Value{GbkToUnicode(text)};
}

Path WithIndex(Path path, int index) {
  Segment segment;
  segment.is_index = true;
  segment.index =
      index < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(index);
  segment.key = std::to_string(index);
  path.push_back(std::move(segment));
  return path;
}

}  // namespace

JsonDoc::JsonDoc() { Init(); }

void JsonDoc::Init() { root_ = std::make_shared<Value>(Value{Object{}}); }

bool JsonDoc::Parse(std::string_view text) { return TakeRoot(*root_, ParseJson(text)); }

bool JsonDoc::ParseUtf8(std::string_view utf8) {
  return TakeRoot(*root_, ParseJson(utf8, Source::kUtf8));
}

std::string JsonDoc::ToText() const { return ToJson(*root_); }

void JsonDoc::Clear() { root_->data = Object{}; }

void JsonDoc::SetText(std::string_view path, std::string_view value, bool as_json) {
  if (as_json && CutAtNul(value).empty()) value = "{}";
  std::optional<Value> parsed = StringOrJson(value, as_json);
  if (parsed) Assign(*root_, ParsePath(path, PathRule::kMember), std::move(*parsed));
}

void JsonDoc::SetLiteral(std::string_view path, std::string_view literal) {
  std::optional<Value> parsed = ParseJson(literal);
  if (parsed) Assign(*root_, ParsePath(path, PathRule::kMember), std::move(*parsed));
}

void JsonDoc::SetNumber(std::string_view path, double number) {
  if (!std::isfinite(number)) return;  // "%.13g" gives no literal for these
  char buffer[40];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::general, 13);
  double rounded = 0;
  std::from_chars(buffer, written.ptr, rounded);
  Assign(*root_, ParsePath(path, PathRule::kMember), Value{rounded});
}

double JsonDoc::GetNumber(std::string_view path) const {
  const Value* value = Resolve(*root_, ParsePath(path, PathRule::kMember));
  if (value == nullptr) return 0;
  if (const auto* number = std::get_if<double>(&value->data)) return *number;
  if (const auto* flag = std::get_if<bool>(&value->data)) return *flag ? 1 : 0;
  if (const auto* text = std::get_if<std::string>(&value->data)) {
    std::string_view digits = *text;
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) {
      digits.remove_prefix(1);
    }
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) {
      digits.remove_suffix(1);
    }
    double number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error == std::errc() && end == digits.data() + digits.size() && std::isfinite(number)) {
      return number;
    }
  }
  return 0;
}

std::string JsonDoc::GetJson(std::string_view path) const {
  const Value* value = Resolve(*root_, ParsePath(path, PathRule::kMember));
  return value == nullptr ? std::string() : ToJson(*value);
}

std::string JsonDoc::GetText(std::string_view path, bool as_json) const {
  const Value* value = Resolve(*root_, ParsePath(path, PathRule::kMemberOrElement));
  if (value == nullptr) return {};
  return as_json ? ToJson(*value) : PlainText(*value);
}

JsonDoc JsonDoc::GetDoc(std::string_view path) const {
  JsonDoc doc;
  const Value* value = Resolve(*root_, ParsePath(path, PathRule::kMemberOrElement));
  *doc.root_ = value == nullptr ? Value{} : *value;
  return doc;
}

void JsonDoc::Remove(std::string_view path) {
  const std::optional<Path> segments = ParsePath(path, PathRule::kMember);
  if (!segments) return;
  Value* parent = Resolve(*root_, *segments, segments->size() - 1);
  if (parent == nullptr) return;
  const Segment& last = segments->back();
  if (auto* members = std::get_if<Object>(&parent->data)) {
    std::erase_if(*members, [&](const Member& m) { return m.name == last.key; });
  } else if (auto* items = std::get_if<Array>(&parent->data)) {
    // Deleting an element leaves a hole, which reads and writes as null.
    if (last.is_index && last.index < items->size()) (*items)[last.index] = Value{};
  }
}

int JsonDoc::Count(std::string_view path) const {
  const Value* value = Resolve(*root_, ParsePath(path, PathRule::kRootWhenEmpty));
  if (value == nullptr) return 0;
  if (const auto* items = std::get_if<Array>(&value->data)) return static_cast<int>(items->size());
  if (const auto* members = std::get_if<Object>(&value->data)) {
    return static_cast<int>(members->size());
  }
  return 0;
}

void JsonDoc::Push(std::string_view value, std::string_view path, bool raw) {
  std::optional<Value> parsed = StringOrJson(value, raw);
  const std::optional<Path> segments = ParsePath(path, PathRule::kRootWhenEmpty);
  if (!parsed || !segments) return;
  Value* target = Slot(*root_, *segments);
  if (target == nullptr) return;
  if (!std::holds_alternative<Array>(target->data)) target->data = Array{};
  std::get<Array>(target->data).push_back(std::move(*parsed));
}

std::string JsonDoc::GetItem(int index, std::string_view path, bool as_json) const {
  std::optional<Path> segments = ParsePath(path, PathRule::kRootWhenEmpty);
  if (!segments) return {};
  const Value* value = Resolve(*root_, WithIndex(std::move(*segments), index));
  if (value == nullptr) return {};
  return as_json ? ToJson(*value) : PlainText(*value);
}

void JsonDoc::SetItem(int index, std::string_view value, bool raw) {
  if (index < 0) return;
  std::optional<Value> parsed = StringOrJson(value, raw);
  if (parsed) Assign(*root_, WithIndex({}, index), std::move(*parsed));
}

void JsonDoc::RemoveItem(int index) {
  auto* items = std::get_if<Array>(&root_->data);
  if (items == nullptr || index < 0 || static_cast<std::size_t>(index) >= items->size()) return;
  items->erase(items->begin() + index);
}

void JsonDoc::Reset(int kind) {
  switch (kind) {
    case 0:
      root_->data = std::monostate{};
      break;
    case 4:
      root_->data = Object{};
      break;
    case 5:
      root_->data = Array{};
      break;
    default:
      break;
  }
}

bool JsonDoc::SetRoot(std::string_view value, bool raw) {
  std::optional<Value> parsed = StringOrJson(value, raw);
  if (parsed) *root_ = std::move(*parsed);
  return Truthy(*root_);
}

bool JsonDoc::Has(std::string_view path) const {
  const Value* value = Resolve(*root_, ParsePath(path, PathRule::kMember));
  return value != nullptr && !IsNull(*value);
}

std::vector<std::string> JsonDoc::Keys(std::string_view path) const {
  std::vector<std::string> keys;
  const Value* value = Resolve(*root_, ParsePath(path, PathRule::kRootWhenEmpty));
  if (value == nullptr) return keys;
  if (const auto* members = std::get_if<Object>(&value->data)) {
    for (const Member& member : *members) keys.push_back(UnicodeToGbk(member.name));
  } else if (const auto* items = std::get_if<Array>(&value->data)) {
    for (std::size_t i = 0; i < items->size(); ++i) keys.push_back(std::to_string(i));
  }
  return keys;
}

int JsonDoc::TypeOf(std::string_view path) const {
  const Value* value = Resolve(*root_, ParsePath(path, PathRule::kMember));
  if (value == nullptr) return kTypeMissing;
  switch (value->data.index()) {
    case 0:
      return kTypeMissing;
    case 2:
      return kTypeNumber;
    case 3:
      return kTypeString;
    case 4:
      return kTypeArray;
    case 5:
      return kTypeObject;
    default:
      return kTypeOther;
  }
}

}  // namespace lanling
