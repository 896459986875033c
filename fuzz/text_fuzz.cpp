// Percent-encoding and Base64 decoding read back what was written, and the two code-page
// conversions settle after one round.
#include <string>

#include "fuzz/fuzz_support.h"
#include "support/text/text.h"

namespace {

using lanling::fuzz::Require;

// Only digits and uppercase A–F count; lowercase hex gives -1, so an encoder writing lowercase
// would fail the read-back check.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Packs up to three bytes into 24 bits and writes n+1 symbols, then pads with '='. "A" (0x41)
// gives the group 0x410000; the symbols 16 and 16 give 'Q' and 'Q', so the result is "QQ==".
std::string Base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = 0;
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    for (std::size_t j = 0; j < 3; ++j) {
      group <<= 8;
      if (j < n) group |= static_cast<unsigned char>(bytes[i + j]);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      out.push_back(j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=');
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  for (const bool keep : {false, true}) {
    // Both values of the flag are tried; each result must decode back and hold none of " &=?#+/".
    const std::string encoded = lanling::UrlEncode(text, keep);
    Require(PercentDecode(encoded) == text, "percent-encoding reads back");
    Require(encoded.find_first_of(" &=?#+/") == std::string::npos,
            "no encoded text carries a delimiter of an address");
  }

  std::string base64 = Base64Encode(text);
  Require(lanling::Base64Decode(base64) == text, "Base64 reads back");
  // Line breaks inside the text are dropped by the decoder.
  std::string wrapped = base64;
  // Inserts CRLF after every 76 symbols; the step of 78 covers the two bytes just inserted, so for
  // 200 symbols the breaks go in at 76 and 154.
  for (std::size_t at = 76; at < wrapped.size(); at += 78) wrapped.insert(at, "\r\n");
  Require(lanling::Base64Decode(wrapped) == text, "wrapped Base64 reads back");
  // Decodes the raw input only to run it through the decoder; the result is ignored.
  std::string anything(text);
  (void)lanling::Base64Decode(anything);

  const std::string gbk = lanling::Utf8ToGbk(lanling::GbkToUtf8(text));
  Require(lanling::Utf8ToGbk(lanling::GbkToUtf8(gbk)) == gbk, "GBK text settles after one round");
  const std::string utf8 = lanling::GbkToUtf8(lanling::Utf8ToGbk(text));
  Require(lanling::GbkToUtf8(lanling::Utf8ToGbk(utf8)) == utf8, "UTF-8 text settles after one round");
  // Encoding GBK text with the third argument set must give the same result as encoding its UTF-8
  // form.
  Require(lanling::UrlEncode(gbk, true, true) == lanling::UrlEncode(lanling::GbkToUtf8(gbk), true),
          "percent-encoding as UTF-8 encodes the UTF-8 form");
  return 0;
}
