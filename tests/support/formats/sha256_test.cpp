/*
 * Checks Sha256 and HmacSha256 against published reference values. Each digest is turned into
 * lowercase hex by DigestHex before the comparison. Cases are traced by input or key length, the
 * one part of a case that names it readably in a failure.
 */
#include "support/formats/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace lanling {
namespace {

// A run of one repeated byte, used for the long inputs, the keys and the high-byte messages below.
std::string Bytes(char byte, std::size_t count) { return std::string(count, byte); }

TEST(Sha256Test, MatchesTheReferenceDigests) {
  struct Case {
    std::string input;
    const char* hex;
  };
  // One million bytes is 15625 full 64-byte blocks, so the padding needs a block of its own after
  // them.
  const Case cases[] = {
      // The examples of FIPS 180-4.
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Bytes('a', 1'000'000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Lengths at the padding's edges: 55 fits one block, 56 and 64 need a second.
      {Bytes('a', 55), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {Bytes('a', 56), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {Bytes('a', 64), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      // High bytes are bytes, not signed characters.
      {"\xff\x80", "85c61621ebd04403f66d96fe300cf10b3844de7358184f1276cb08790fd135f1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.size());
    EXPECT_EQ(DigestHex(Sha256(c.input)), c.hex);
  }
}

TEST(Sha256Test, HmacMatchesTheReferenceCodes) {
  struct Case {
    std::string key;
    std::string message;
    const char* hex;
  };
  std::string counting_key;
  // Bytes 1 through 25 in order; the loop stops at 25, well inside char's range.
  for (char byte = 1; byte <= 25; ++byte) counting_key += byte;
  // The 131-byte keys exceed the 64-byte block, so HMAC first hashes them down to 32 bytes. The
  // 20- and 25-byte keys are zero-padded to the block as they are.
  const Case cases[] = {
      // The test cases of RFC 4231 (the untruncated ones).
      {Bytes('\x0b', 20), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes('\xaa', 20), Bytes('\xdd', 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {counting_key, Bytes('\xcd', 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Bytes('\xaa', 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Bytes('\xaa', 131),
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      // A key of exactly one block is used as it is; one byte more and it is hashed first.
      {Bytes('k', 64), "x", "f91c4c403625fb06910ef93999265bbd2d62baeaec6ff36455498cc124fe3e66"},
      {Bytes('k', 65), "x", "75092ca3ee2b307470c227697b42b3e65376aa3bae98fb5a1f7b7536daa9588a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.size());
    EXPECT_EQ(DigestHex(HmacSha256(c.key, c.message)), c.hex);
  }
}

}  // namespace
}  // namespace lanling
