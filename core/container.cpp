/*
 * Converts the container header between its record, its bytes on disk and UTF-8 text. For a new
 * header, MakeHeader sends the extension through FitField, which decodes one character at a time
 * and maps each to a single byte, and EncodeHeader then places the fields at their offsets. On the
 * way back, DecodeHeader copies the fields without judging them, so a caller has to ask
 * HasSignature itself, and ExtensionText turns the stored bytes into UTF-8.
 */
#include "container.h"

#include <algorithm>
#include <cstring>

#include "files.h"

namespace velmora {
namespace {

// Windows-1252 bytes 0x80..0x9F; 0 marks the five the code page leaves undefined.
constexpr char32_t kHighControls[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                        0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

constexpr char kNoMapping = '_';

// Decodes one UTF-8 character starting at `pos`; an invalid sequence yields U+FFFD and
// consumes one byte, so every input byte belongs to exactly one character.
char32_t NextChar(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  // The top bits of the first byte tell how many bytes follow: 0xC3 gives 1, 0xE2 gives 2, 0xF0
  // gives 3. A continuation byte out of place, such as 0x80, gives -1.
  const int extra = (b0 >> 5) == 6 ? 1 : (b0 >> 4) == 14 ? 2 : (b0 >> 3) == 30 ? 3 : -1;
  if (extra < 0 || pos + extra >= s.size()) {
    ++pos;
    return 0xFFFD;
  }
  // The mask drops the length bits, then each further byte adds six: E2 82 AC goes from 0x2 to
  // 0x82 to 0x20AC.
  char32_t c = b0 & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // A value that would fit a shorter form is refused, so C0 80 does not decode to a NUL;
  // surrogates and values past U+10FFFF are refused too.
  static constexpr char32_t kMinForLength[4] = {0, 0x80, 0x800, 0x10000};
  if (c < kMinForLength[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += extra + 1;
  return c;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char ByteForChar(char32_t c) {
  // U+0080..U+009F are left to the table. Its 0 marks cannot match there, because a zero character
  // has already returned here.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (int i = 0; i < 32; ++i) {
    if (kHighControls[i] == c) return static_cast<char>(0x80 + i);
  }
  return kNoMapping;
}

char32_t CharForByte(unsigned char b) {
  if (b < 0x80 || b >= 0xA0) return b;
  const char32_t c = kHighControls[b - 0x80];
  return c != 0 ? c : static_cast<char32_t>(kNoMapping);
}

}  // namespace

bool ContainerHeader::HasSignature() const {
  return std::memcmp(Signature.data(), kSignature.data(), kSignatureSize) == 0;
}

std::string ContainerHeader::ExtensionText() const {
  return FromCodePage(std::string_view(Extension.data(), Extension.size()));
}

std::string FromCodePage(std::string_view bytes) {
  std::string out;
  for (const char b : bytes) AppendUtf8(out, CharForByte(static_cast<unsigned char>(b)));
  return out;
}

std::string FitField(std::string_view utf8, std::size_t width) {
  std::string out;
  // The width limits the bytes produced, not the bytes read: C3 A9 takes two bytes of input but
  // one place in the field, as E9.
  for (std::size_t pos = 0; pos < utf8.size() && out.size() < width;) {
    out += ByteForChar(NextChar(utf8, pos));
  }
  out.resize(width, ' ');
  return out;
}

ContainerHeader MakeHeader(std::string_view extension_utf8, std::int32_t uncompressed_size) {
  ContainerHeader header;
  std::copy(kSignature.begin(), kSignature.end(), header.Signature.begin());
  const std::string fitted = FitField(extension_utf8, kExtensionSize);
  std::copy(fitted.begin(), fitted.end(), header.Extension.begin());
  header.UncompressedSize = uncompressed_size;
  return header;
}

HeaderBytes EncodeHeader(const ContainerHeader& header) {
  HeaderBytes bytes{};
  std::memcpy(&bytes[kSignatureOffset], header.Signature.data(), kSignatureSize);
  std::memcpy(&bytes[kExtensionOffset], header.Extension.data(), kExtensionSize);
  // Shifting the unsigned value puts the low byte first whatever the machine's byte order:
  // 0x00012345 is stored as 45 23 01 00.
  const auto size = static_cast<std::uint32_t>(header.UncompressedSize);
  for (std::size_t i = 0; i < kSizeFieldSize; ++i) {
    bytes[kSizeOffset + i] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  return bytes;
}

ContainerHeader DecodeHeader(std::span<const std::uint8_t> bytes) {
  ContainerHeader header;
  std::memcpy(header.Signature.data(), &bytes[kSignatureOffset], kSignatureSize);
  std::memcpy(header.Extension.data(), &bytes[kExtensionOffset], kExtensionSize);
  std::uint32_t size = 0;
  for (std::size_t i = 0; i < kSizeFieldSize; ++i) {
    // Widening before the shift keeps a top byte of 0x80 or more from being shifted into the sign
    // bit of an int.
    size |= static_cast<std::uint32_t>(bytes[kSizeOffset + i]) << (8 * i);
  }
  // The sign is kept and no range is checked: FF FF FF FF reads back as -1, so callers must expect
  // negative sizes.
  header.UncompressedSize = static_cast<std::int32_t>(size);
  return header;
}

bool BeginsWithSignature(const std::string& path) {
  const auto prefix = ReadPrefix(path, kSignatureSize);
  return prefix && *prefix == kSignature;
}

}  // namespace velmora
