#include <iconv.h>

#include <cerrno>
#include <utility>

#include "support/text/gbk.h"

namespace lanling {

struct TextConverter::Impl {
  iconv_t cd;
  bool from_utf8;
  ~Impl() { iconv_close(cd); }
};

TextConverter::TextConverter(const char* to_code, const char* from_code) {
  const iconv_t cd = iconv_open(to_code, from_code);
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    // Made in place: a moved-from Impl would close the descriptor too.
    impl_.reset(new Impl{cd, std::string_view(from_code) == "UTF-8"});
  }
}

TextConverter::~TextConverter() = default;
TextConverter::TextConverter(TextConverter&& other) noexcept = default;
TextConverter& TextConverter::operator=(TextConverter&& other) noexcept = default;

std::string TextConverter::Convert(std::string_view input, std::string_view replacement) {
  std::string out;
  if (!valid() || input.empty()) return out;
  const iconv_t cd = impl_->cd;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);

  // Room for the worst growth of the conversions we use (GBK -> UTF-8 is at most 3/2).
  out.resize(input.size() * 2 + 16);
  char* in_ptr = const_cast<char*>(input.data());  // iconv's interface is not const-correct
  std::size_t in_left = input.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();

  while (in_left > 0) {
    if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<std::size_t>(-1)) break;
    const std::size_t used = out.size() - out_left;
    if (errno == E2BIG || out_left < replacement.size()) {
      out.resize(out.size() * 2);
      out_ptr = out.data() + used;
      out_left = out.size() - used;
      continue;
    }
    // EILSEQ (unreadable or unwritable) or EINVAL (input ends mid-sequence): skip and replace.
    std::size_t skip = errno == EINVAL ? in_left : 1;
    if (errno == EILSEQ && impl_->from_utf8) {
      const std::size_t seq = Utf8SequenceLength(static_cast<unsigned char>(*in_ptr));
      // A whole, well-formed UTF-8 character that the target lacks is skipped as one.
      if (seq <= in_left && IsWholeUtf8Sequence(in_ptr, seq)) skip = seq;
    }
    in_ptr += skip;
    in_left -= skip;
    out.replace(used, replacement.size(), replacement);
    out_ptr = out.data() + used + replacement.size();
    out_left = out.size() - used - replacement.size();
  }
  out.resize(out.size() - out_left);
  return out;
}

// iconv descriptors keep state, so each thread has its own.
std::string Gbk(std::string_view utf8) {
  thread_local TextConverter to_gbk("GBK", "UTF-8");
  return to_gbk.Convert(utf8);
}

std::string GbkAsUtf8(std::string_view gbk) {
  thread_local TextConverter to_utf8("UTF-8", "GBK");
  return to_utf8.Convert(gbk);
}

}  // namespace lanling
