// GBK is the program's text: std::string holds GBK bytes, lengths and positions count bytes.
// UTF-8 appears only at the edges (source literals, web replies, the GUI).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace lanling {

// Move-only conversion between two character sets named as iconv names them ("GBK", "UTF-8", a
// web page's charset). iconv on POSIX, the system's code-page functions on Windows.
class TextConverter final {
 public:
  TextConverter(const char* to_code, const char* from_code);
  ~TextConverter();
  TextConverter(TextConverter&& other) noexcept;
  TextConverter& operator=(TextConverter&& other) noexcept;
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;

  [[nodiscard]] bool valid() const { return impl_ != nullptr; }

  // Converts the whole input. A sequence that cannot be read or written is skipped and, when
  // `replacement` is not empty, replaced by it; conversion never stops early.
  [[nodiscard]] std::string Convert(std::string_view input, std::string_view replacement = "?");

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Length of the UTF-8 sequence that starts with `lead`, so an unrepresentable character is
// skipped whole; a stray byte counts as one.
[[nodiscard]] std::size_t Utf8SequenceLength(unsigned char lead);

// True when the `length` bytes at `text` form one well-formed UTF-8 sequence.
[[nodiscard]] bool IsWholeUtf8Sequence(const char* text, std::size_t length);

// Converts a UTF-8 source literal into program text. Every literal we write is representable,
// so the replacement never shows; hot paths keep the result in a static.
[[nodiscard]] std::string Gbk(std::string_view utf8);

// Program text as UTF-8, for the edges; unreadable bytes become '?'.
[[nodiscard]] std::string GbkAsUtf8(std::string_view gbk);

inline namespace literals {
[[nodiscard]] inline std::string operator""_gbk(const char* utf8, std::size_t size) {
  return Gbk(std::string_view(utf8, size));
}
}  // namespace literals

}  // namespace lanling
