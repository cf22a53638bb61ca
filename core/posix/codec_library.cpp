// The codec's binding on Linux: zlib linked into the program, and libdeflate's Adler-32 (it is
// vectorised) and deflate bound.  There is no library to hold, so CodecLibrary does nothing.
#include <libdeflate.h>
#include <zlib.h>

#include "core/codec/binding.h"
#include "core/codec/codec.h"

namespace velmora {
namespace codec {
namespace {

uLong FastAdler32(uLong adler, const Bytef* data, uInt count) {
  return libdeflate_adler32(static_cast<std::uint32_t>(adler), data, count);
}

constexpr ZlibFunctions kLinked = [] {
  ZlibFunctions f;
  f.deflateInit2_ = deflateInit2_;
  f.deflate = deflate;
  f.deflateEnd = deflateEnd;
  f.deflateReset = deflateReset;
  f.deflateParams = deflateParams;
  f.deflateTune = deflateTune;
  f.deflateSetDictionary = deflateSetDictionary;
  f.deflateBound = deflateBound;
  f.inflateInit2_ = inflateInit2_;
  f.inflate = inflate;
  f.inflateEnd = inflateEnd;
  f.inflateReset = inflateReset;
  f.inflateSetDictionary = inflateSetDictionary;
  f.adler32 = FastAdler32;
  f.adler32_combine = adler32_combine;
  f.compress2 = compress2;
  f.compressBound = compressBound;
  return f;
}();

}  // namespace

ZlibBinding::ZlibBinding() : zlib_(kLinked) {}
ZlibBinding::~ZlibBinding() = default;

std::size_t DeflateBoundOf(const Zlib& /*zlib*/, std::size_t n) {
  return libdeflate_deflate_compress_bound(nullptr, n);
}

}  // namespace codec

CodecLibrary::CodecLibrary(const std::string& /*directory*/) {}
CodecLibrary::~CodecLibrary() = default;

}  // namespace velmora
