// The header's bytes: fitting and encoding the extension, the size field, the signature test.
#include <gtest/gtest.h>

#include <string>

#include "core/container.h"

namespace velmora {
namespace {

// Builds headers from an extension and a size, encodes them, and compares slices of the bytes with
// literal strings at fixed offsets. A second decode and encode checks the way back, and the
// remaining tests cover header text turned into UTF-8 and the signature check on altered bytes.
std::string Bytes(const HeaderBytes& h, std::size_t offset, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(h.data()) + offset, n);
}

struct HeaderCase {
  const char* extension;  // UTF-8, as GetFileExtension gives it
  std::int32_t size;
  std::string extension_bytes;  // offsets 4..6
  std::string size_bytes;       // offsets 7..10
};

class HeaderBytesTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderBytesTest, EncodesFieldsAtTheirOffsets) {
  const auto& c = GetParam();
  const HeaderBytes h = EncodeHeader(MakeHeader(c.extension, c.size));
  EXPECT_EQ(Bytes(h, 0, 4), "KRVM");
  EXPECT_EQ(Bytes(h, 4, 3), c.extension_bytes);
  EXPECT_EQ(Bytes(h, 7, 4), c.size_bytes);
  // Reading the bytes back gives the same record.
  const ContainerHeader back = DecodeHeader(h);
  EXPECT_TRUE(back.HasSignature());
  EXPECT_EQ(back.UncompressedSize, c.size);
  // Decoding is compared field by field only for the signature and size; encoding again and
  // matching all the bytes covers the extension too.
  EXPECT_EQ(EncodeHeader(back), h);
}

// Sizes are stored low byte first: 300 is 0x12C, hence 2C 01 00 00. Strings holding zero bytes are
// given their length, since a plain literal would end at the first zero. Extensions fill three
// bytes, one per character, cut or padded with spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderBytesTest,
    ::testing::Values(HeaderCase{"txt", 300, "txt", std::string("\x2C\x01\x00\x00", 4)},
                      HeaderCase{"gz", 0, "gz ", std::string(4, '\0')},
                      HeaderCase{"jpeg", 1, "jpe", std::string("\x01\x00\x00\x00", 4)},
                      HeaderCase{"", 2147483647, "   ", "\xFF\xFF\xFF\x7F"},
                      HeaderCase{"e\xCC", -1, "e_ ", "\xFF\xFF\xFF\xFF"},  // cut UTF-8 -> '_'
                      HeaderCase{"\xC3\xA9t\xC3\xA9", 5, "\xE9t\xE9", std::string("\x05\0\0\0", 4)},     // é: one byte
                      HeaderCase{"\xE2\x82\xAC", 6, "\x80  ", std::string("\x06\0\0\0", 4)},             // €: 0x80
                      HeaderCase{"\xE6\x97\xA5\xE6\x9C\xAC", 7, "__ ", std::string("\x07\0\0\0", 4)}));  // 日本

TEST(CodePageTest, HeaderTextComesBackAsUtf8) {
  struct Case {
    std::string bytes, utf8;
  };
  // The space in the second case must survive, so padding is not trimmed by the conversion.
  const Case cases[] = {{"txt", "txt"},
                        {"\xE9t ", "\xC3\xA9t "},
                        {"\x80\x9F\xFF", "\xE2\x82\xAC\xC5\xB8\xC3\xBF"},
                        {"\x81\x8D\x90", "___"}};  // undefined in the code page
  for (const auto& c : cases) EXPECT_EQ(FromCodePage(c.bytes), c.utf8) << c.utf8;
}

TEST(SignatureTest, OnlyTheExactFourBytesPass) {
  const std::pair<std::string, bool> cases[] = {
      {"KRVM", true}, {"krvm", false}, {"KRVX", false}, {"KRV ", false}, {std::string(4, '\0'), false}};
  for (const auto& [sig, expected] : cases) {
    // Only the first four bytes of a valid header are replaced, so the verdict depends on the
    // signature alone.
    HeaderBytes h = EncodeHeader(MakeHeader("txt", 1));
    std::copy(sig.begin(), sig.end(), h.begin());
    EXPECT_EQ(DecodeHeader(h).HasSignature(), expected) << sig;
  }
}

}  // namespace
}  // namespace velmora
