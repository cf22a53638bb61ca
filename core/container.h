// The container's 11-byte header: its fields, how the extension is fitted to its field,
// and how the header is turned into bytes and read back.
//
// On disk:   offset 0  4 bytes  Signature         "KRVM" (ASCII)
//            offset 4  3 bytes  Extension         8-bit text, filled with spaces (0x20)
//            offset 7  4 bytes  UncompressedSize  signed 32-bit, little-endian
//            offset 11 ...      payload           a zlib stream (RFC 1950) to the end of the file
// There is no gap, no version and no trailer; the payload's length is the file's length less 11.
// A container that can be restored is at least 12 bytes long.
//
// Header text is stored one byte per character: ASCII as ASCII, every other character as its
// Windows-1252 byte ('_' where that code page has none), and read back to UTF-8.
//
// Everything here is pure but BeginsWithSignature, which reads a file; all of it is thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

// Field sizes and offsets live here and nowhere else.
inline constexpr std::size_t kSignatureOffset = 0;
inline constexpr std::size_t kSignatureSize = 4;
inline constexpr std::size_t kExtensionOffset = kSignatureOffset + kSignatureSize;
inline constexpr std::size_t kExtensionSize = 3;
inline constexpr std::size_t kSizeOffset = kExtensionOffset + kExtensionSize;
inline constexpr std::size_t kSizeFieldSize = 4;
inline constexpr std::size_t kHeaderSize = kSizeOffset + kSizeFieldSize;  // 11
inline constexpr std::size_t kMinContainerSize = kHeaderSize + 1;         // header + 1 payload byte
// The largest source the signed 32-bit size field can record.
inline constexpr std::uint64_t kLargestSource = 0x7FFFFFFF;
inline constexpr std::string_view kSignature = "KRVM";

// The header record as the operations use it.  The two text fields hold the 8-bit bytes
// exactly as they are (or will be) on disk, so a header read and written again is unchanged.
struct ContainerHeader {
  std::array<char, kSignatureSize> Signature{};
  std::array<char, kExtensionSize> Extension{};
  std::int32_t UncompressedSize = 0;

  // True when Signature is exactly "KRVM", byte for byte (case-sensitive).
  bool HasSignature() const;
  // Extension as UTF-8 text, fill spaces included (always 3 characters).
  std::string ExtensionText() const;
};

using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;

// Fits UTF-8 text to a field of `width` characters: characters beyond it are dropped, a shorter
// text is filled on the right with spaces; then each character becomes its 8-bit byte.
// Invalid UTF-8 bytes count as one character each and become '_'.
std::string FitField(std::string_view utf8, std::size_t width);

// One Windows-1252 byte -> one character: the five bytes the code page leaves undefined become
// '_'.
std::string FromCodePage(std::string_view bytes);

// Fills a header for a new container: "KRVM", the fitted extension, the size.
ContainerHeader MakeHeader(std::string_view extension_utf8, std::int32_t uncompressed_size);

HeaderBytes EncodeHeader(const ContainerHeader& header);
// `bytes` must hold at least kHeaderSize bytes; only the first kHeaderSize are read.
ContainerHeader DecodeHeader(std::span<const std::uint8_t> bytes);

// True when the regular file at `path` begins with the container's signature; false when it
// does not, or cannot be read.
bool BeginsWithSignature(const std::string& path);

}  // namespace velmora
