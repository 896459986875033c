#include "support/text/gbk.h"

#include <cerrno>
#include <utility>

namespace lanling {

Iconv::Iconv(const char* to_code, const char* from_code)
    : cd_(iconv_open(to_code, from_code)), from_utf8_(std::string_view(from_code) == "UTF-8") {}

Iconv::~Iconv() {
  if (valid()) iconv_close(cd_);
}

Iconv::Iconv(Iconv&& other) noexcept
    : cd_(std::exchange(other.cd_, kInvalid)), from_utf8_(other.from_utf8_) {}

Iconv& Iconv::operator=(Iconv&& other) noexcept {
  if (this != &other) {
    if (valid()) iconv_close(cd_);
    cd_ = std::exchange(other.cd_, kInvalid);
    from_utf8_ = other.from_utf8_;
  }
  return *this;
}

namespace {

// Length of the UTF-8 sequence that starts with `lead`, so an unrepresentable character is
// skipped whole; a stray byte counts as one.
std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

}  // namespace

std::string Iconv::Convert(std::string_view input, std::string_view replacement) {
  std::string out;
  if (!valid() || input.empty()) return out;
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);

  // Room for the worst growth of the conversions we use (GBK -> UTF-8 is at most 3/2).
  out.resize(input.size() * 2 + 16);
  char* in_ptr = const_cast<char*>(input.data());  // iconv's interface is not const-correct
  std::size_t in_left = input.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();

  while (in_left > 0) {
    if (iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<std::size_t>(-1)) break;
    const std::size_t used = out.size() - out_left;
    if (errno == E2BIG || out_left < replacement.size()) {
      out.resize(out.size() * 2);
      out_ptr = out.data() + used;
      out_left = out.size() - used;
      continue;
    }
    // EILSEQ (unreadable or unwritable) or EINVAL (input ends mid-sequence): skip and replace.
    std::size_t skip = errno == EINVAL ? in_left : 1;
    if (errno == EILSEQ && from_utf8_) {
      const std::size_t seq = Utf8SequenceLength(static_cast<unsigned char>(*in_ptr));
      // A whole, well-formed UTF-8 character that the target lacks is skipped as one.
      skip = 1;
      if (seq > 1 && seq <= in_left) {
        bool well_formed = true;
        for (std::size_t i = 1; i < seq; ++i) {
          well_formed = well_formed && (static_cast<unsigned char>(in_ptr[i]) & 0xC0) == 0x80;
        }
        if (well_formed) skip = seq;
      }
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

std::string Gbk(std::string_view utf8) {
  thread_local Iconv to_gbk("GBK", "UTF-8");
  return to_gbk.Convert(utf8);
}

}  // namespace lanling
