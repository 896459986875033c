#include "support/formats/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace lanling {
namespace {

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Md5Test, MatchesTheReferenceDigests) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      // The test suite of RFC 1321.
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {std::string(Repeat("1234567890", 8)), "57edf4a22be3c955ac49da2e2107b67a"},
      // Lengths at the padding's edges: 55 fits one block, 56 and 64 need a second.
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      // High bytes are bytes, not signed characters.
      {"\xff\x80", "8a72eb04e26e12be58f5dee1e5280efd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.size());
    EXPECT_EQ(Md5Hex(c.input), c.hex);
  }
}

}  // namespace
}  // namespace lanling
