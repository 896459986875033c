/*
 * Helpers both converter builds use to step over a whole UTF-8 sequence, so an unconvertible
 * character is replaced once rather than byte by byte.
 */
#include "support/text/gbk.h"

namespace lanling {

std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

bool IsWholeUtf8Sequence(const char* text, std::size_t length) {
  if (length < 2) return false;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return false;
  }
  return true;
}

}  // namespace lanling
