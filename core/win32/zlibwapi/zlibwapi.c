/* The exports of zlibwapi.dll: each forwards to zlib's function of the same name.  The .def
 * file gives them zlib's names without the __stdcall decoration. */
#include <zlib.h>

#define WAPI __stdcall

int WAPI wapi_compress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen, int level) {
  return compress2(dest, destLen, source, sourceLen, level);
}

int WAPI wapi_compress(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen) {
  return compress(dest, destLen, source, sourceLen);
}

uLong WAPI wapi_compressBound(uLong sourceLen) { return compressBound(sourceLen); }

int WAPI wapi_uncompress(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen) {
  return uncompress(dest, destLen, source, sourceLen);
}

int WAPI wapi_uncompress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong* sourceLen) {
  return uncompress2(dest, destLen, source, sourceLen);
}

int WAPI wapi_deflateInit2_(z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy,
                            const char* version, int stream_size) {
  return deflateInit2_(strm, level, method, windowBits, memLevel, strategy, version, stream_size);
}

int WAPI wapi_deflate(z_streamp strm, int flush) { return deflate(strm, flush); }

int WAPI wapi_deflateEnd(z_streamp strm) { return deflateEnd(strm); }

int WAPI wapi_inflateInit2_(z_streamp strm, int windowBits, const char* version, int stream_size) {
  return inflateInit2_(strm, windowBits, version, stream_size);
}

int WAPI wapi_inflate(z_streamp strm, int flush) { return inflate(strm, flush); }

int WAPI wapi_inflateEnd(z_streamp strm) { return inflateEnd(strm); }

uLong WAPI wapi_adler32(uLong adler, const Bytef* buf, uInt len) { return adler32(adler, buf, len); }

const char* WAPI wapi_zlibVersion(void) { return zlibVersion(); }
