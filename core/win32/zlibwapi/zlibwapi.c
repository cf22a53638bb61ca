/* The exports of zlibwapi.dll: each forwards to zlib's function of the same name.  The .def
 * file gives them zlib's names without the __stdcall decoration. */
#include <zlib.h>

/* On 32-bit x86 this makes the callee pop its arguments, so a caller must declare these functions
   the same way or its stack goes out of balance; x64 has one convention and ignores it. */
#define WAPI __stdcall

/* destLen carries the capacity of dest in and the compressed size out, so it must be set before
   the call. */
int WAPI wapi_compress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen, int level) {
  return compress2(dest, destLen, source, sourceLen, level);
}

int WAPI wapi_compress(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen) {
  return compress(dest, destLen, source, sourceLen);
}

/* An upper limit for one-call compression, used to size dest before wapi_compress or
   wapi_compress2. */
uLong WAPI wapi_compressBound(uLong sourceLen) { return compressBound(sourceLen); }

int WAPI wapi_uncompress(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen) {
  return uncompress(dest, destLen, source, sourceLen);
}

/* Unlike in wapi_uncompress, sourceLen is a pointer: zlib writes back how many source bytes it
   consumed. */
int WAPI wapi_uncompress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong* sourceLen) {
  return uncompress2(dest, destLen, source, sourceLen);
}

/* version and stream_size pass through untouched, so zlib checks the caller's header and z_stream
   layout rather than those this wrapper was built with. */
int WAPI wapi_deflateInit2_(z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy,
                            const char* version, int stream_size) {
  return deflateInit2_(strm, level, method, windowBits, memLevel, strategy, version, stream_size);
}

int WAPI wapi_deflate(z_streamp strm, int flush) { return deflate(strm, flush); }

int WAPI wapi_deflateEnd(z_streamp strm) { return deflateEnd(strm); }

int WAPI wapi_deflateReset(z_streamp strm) { return deflateReset(strm); }

int WAPI wapi_deflateParams(z_streamp strm, int level, int strategy) { return deflateParams(strm, level, strategy); }

int WAPI wapi_deflateTune(z_streamp strm, int good_length, int max_lazy, int nice_length, int max_chain) {
  return deflateTune(strm, good_length, max_lazy, nice_length, max_chain);
}

int WAPI wapi_deflateSetDictionary(z_streamp strm, const Bytef* dictionary, uInt dictLength) {
  return deflateSetDictionary(strm, dictionary, dictLength);
}

/* The bound depends on the stream's settings, so it is asked for after wapi_deflateInit2_. */
uLong WAPI wapi_deflateBound(z_streamp strm, uLong sourceLen) { return deflateBound(strm, sourceLen); }

int WAPI wapi_inflateInit2_(z_streamp strm, int windowBits, const char* version, int stream_size) {
  return inflateInit2_(strm, windowBits, version, stream_size);
}

int WAPI wapi_inflate(z_streamp strm, int flush) { return inflate(strm, flush); }

int WAPI wapi_inflateEnd(z_streamp strm) { return inflateEnd(strm); }

int WAPI wapi_inflateReset(z_streamp strm) { return inflateReset(strm); }

int WAPI wapi_inflateSetDictionary(z_streamp strm, const Bytef* dictionary, uInt dictLength) {
  return inflateSetDictionary(strm, dictionary, dictLength);
}

uLong WAPI wapi_adler32(uLong adler, const Bytef* buf, uInt len) { return adler32(adler, buf, len); }

uLong WAPI wapi_adler32_combine(uLong adler1, uLong adler2, z_off_t len2) {
  return adler32_combine(adler1, adler2, len2);
}

/* The string belongs to zlib; the caller must not free it. */
const char* WAPI wapi_zlibVersion(void) { return zlibVersion(); }
