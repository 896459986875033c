// GBK is the program's text: std::string holds GBK bytes, lengths and positions count bytes.
// UTF-8 appears only at the edges (source literals, web replies, the GUI).
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

namespace lanling {

// Move-only owner of one iconv conversion descriptor.
class Iconv final {
 public:
  Iconv(const char* to_code, const char* from_code);
  ~Iconv();
  Iconv(Iconv&& other) noexcept;
  Iconv& operator=(Iconv&& other) noexcept;
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  [[nodiscard]] bool valid() const { return cd_ != kInvalid; }

  // Converts the whole input. A sequence that cannot be read or written is skipped and, when
  // `replacement` is not empty, replaced by it; conversion never stops early.
  [[nodiscard]] std::string Convert(std::string_view input, std::string_view replacement = "?");

 private:
  static inline const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);
  iconv_t cd_ = kInvalid;
  bool from_utf8_ = false;
};

// Converts a UTF-8 source literal into program text. Every literal we write is representable,
// so the replacement never shows; hot paths keep the result in a static.
[[nodiscard]] std::string Gbk(std::string_view utf8);

inline namespace literals {
[[nodiscard]] inline std::string operator""_gbk(const char* utf8, std::size_t size) {
  return Gbk(std::string_view(utf8, size));
}
}  // namespace literals

}  // namespace lanling
