// The codec engine's binding to its libraries: the one thing that differs by platform.
//
// The engine (compress.cpp, restore.cpp, pool.cpp) is the same on every platform.  It reaches
// zlib only through the table of functions below, which each platform fills once:
//
//   Linux    (posix/codec_library.cpp)  zlib linked into the program; Adler-32 by libdeflate,
//                                       whose coders also deflate most chunks (level.cpp)
//   Windows  (win32/codec_zlibwapi.cpp) the functions of "zlibwapi.dll", loaded at run time by
//                                       its full path; zlib deflates every chunk
//
// A codec call takes a ZlibBinding on its calling thread and hands the Zlib it gives to its
// workers, which call through it while the binding lives.  Not part of the core's interface.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

// zlibwapi.dll's functions use the WINAPI convention (the same as C's on x86_64, not on i686).
#if defined(_WIN32)
#define VELMORA_ZLIB_CALL __stdcall
#else
#define VELMORA_ZLIB_CALL
#endif

namespace velmora::codec {

// True where libdeflate's coders exist (Linux): chunks are deflated at the fastest libdeflate
// level the size rule allows (level.cpp), zlib taking only dense chunks and those no level keeps
// within it.  False on Windows: every chunk is deflated by zlib at level 9 with the 32 KiB of
// input before it as its dictionary.
#if defined(VELMORA_CODEC_LIBDEFLATE)
inline constexpr bool kLibdeflateCoders = true;
#else
inline constexpr bool kLibdeflateCoders = false;
#endif

// The zlib functions the engine calls, by their zlib names.  adler32 is the fastest Adler-32
// the platform has (libdeflate's on Linux), with zlib's contract.
struct ZlibFunctions {
  int(VELMORA_ZLIB_CALL* deflateInit2_)(z_streamp, int, int, int, int, int, const char*, int) = nullptr;
  int(VELMORA_ZLIB_CALL* deflate)(z_streamp, int) = nullptr;
  int(VELMORA_ZLIB_CALL* deflateEnd)(z_streamp) = nullptr;
  int(VELMORA_ZLIB_CALL* deflateReset)(z_streamp) = nullptr;
  int(VELMORA_ZLIB_CALL* deflateParams)(z_streamp, int, int) = nullptr;
  int(VELMORA_ZLIB_CALL* deflateTune)(z_streamp, int, int, int, int) = nullptr;
  int(VELMORA_ZLIB_CALL* deflateSetDictionary)(z_streamp, const Bytef*, uInt) = nullptr;
  uLong(VELMORA_ZLIB_CALL* deflateBound)(z_streamp, uLong) = nullptr;
  int(VELMORA_ZLIB_CALL* inflateInit2_)(z_streamp, int, const char*, int) = nullptr;
  int(VELMORA_ZLIB_CALL* inflate)(z_streamp, int) = nullptr;
  int(VELMORA_ZLIB_CALL* inflateEnd)(z_streamp) = nullptr;
  int(VELMORA_ZLIB_CALL* inflateReset)(z_streamp) = nullptr;
  int(VELMORA_ZLIB_CALL* inflateSetDictionary)(z_streamp, const Bytef*, uInt) = nullptr;
  uLong(VELMORA_ZLIB_CALL* adler32)(uLong, const Bytef*, uInt) = nullptr;
  uLong(VELMORA_ZLIB_CALL* adler32_combine)(uLong, uLong, z_off_t) = nullptr;
  int(VELMORA_ZLIB_CALL* compress2)(Bytef*, uLongf*, const Bytef*, uLong, int) = nullptr;
  uLong(VELMORA_ZLIB_CALL* compressBound)(uLong) = nullptr;
};

// zlib as the engine calls it: each member returns zlib's code (or value) for the call of the
// same name.  Copyable; valid while the ZlibBinding that gave it lives.  Thread-safe as zlib is:
// different streams on different threads.
class Zlib {
 public:
  explicit Zlib(const ZlibFunctions& f) : f_(&f) {}

  // deflateInit2 with compress2's memory level; `window_bits` 15 for a zlib stream, -15 raw.
  int DeflateInit2(z_stream* z, int level, int window_bits, int strategy = Z_DEFAULT_STRATEGY) const {
    return f_->deflateInit2_(z, level, Z_DEFLATED, window_bits, 8, strategy, ZLIB_VERSION, static_cast<int>(sizeof *z));
  }
  int Deflate(z_stream* z, int flush) const { return f_->deflate(z, flush); }
  int DeflateEnd(z_stream* z) const { return f_->deflateEnd(z); }
  int DeflateReset(z_stream* z) const { return f_->deflateReset(z); }
  int DeflateParams(z_stream* z, int level, int strategy) const { return f_->deflateParams(z, level, strategy); }
  int DeflateTune(z_stream* z, int good, int lazy, int nice, int chain) const {
    return f_->deflateTune(z, good, lazy, nice, chain);
  }
  int DeflateSetDictionary(z_stream* z, const Bytef* d, uInt n) const { return f_->deflateSetDictionary(z, d, n); }
  uLong DeflateBound(z_stream* z, uLong n) const { return f_->deflateBound(z, n); }
  int InflateInit2(z_stream* z, int window_bits) const {
    return f_->inflateInit2_(z, window_bits, ZLIB_VERSION, static_cast<int>(sizeof *z));
  }
  int Inflate(z_stream* z, int flush) const { return f_->inflate(z, flush); }
  int InflateEnd(z_stream* z) const { return f_->inflateEnd(z); }
  int InflateReset(z_stream* z) const { return f_->inflateReset(z); }
  int InflateSetDictionary(z_stream* z, const Bytef* d, uInt n) const { return f_->inflateSetDictionary(z, d, n); }
  int Compress2(Bytef* out, uLongf* out_size, const Bytef* in, uLong in_size, int level) const {
    return f_->compress2(out, out_size, in, in_size, level);
  }
  uLong CompressBound(uLong n) const { return f_->compressBound(n); }

  // The Adler-32 of `count` bytes at `data` (any count), running on from `adler` (1 to start).
  std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t count) const {
    constexpr std::size_t kStep = std::size_t{1} << 30;  // what one call's uInt always holds
    for (std::size_t done = 0; done < count; done += kStep) {
      const std::size_t n = count - done < kStep ? count - done : kStep;
      adler = static_cast<std::uint32_t>(f_->adler32(adler, data + done, static_cast<uInt>(n)));
    }
    return adler;
  }
  // The Adler-32 of two pieces joined, from theirs and the second's length (at most a chunk).
  std::uint32_t Adler32Combine(std::uint32_t first, std::uint32_t second, std::size_t second_size) const {
    return static_cast<std::uint32_t>(f_->adler32_combine(first, second, static_cast<z_off_t>(second_size)));
  }

 private:
  const ZlibFunctions* f_;
};

// The platform's zlib for one codec call, taken on the calling thread: on Linux the linked
// library; on Windows the library of the thread's CodecLibrary scope, or, outside any scope,
// "zlibwapi.dll" from the program's folder, loaded for the binding's life.  Throws FileError
// when the library cannot be loaded.
class ZlibBinding {
 public:
  ZlibBinding();
  ~ZlibBinding();
  ZlibBinding(const ZlibBinding&) = delete;
  ZlibBinding& operator=(const ZlibBinding&) = delete;
  const Zlib& zlib() const { return zlib_; }

 private:
  void* own_library_ = nullptr;  // the library loaded for this binding, when it loaded one
  Zlib zlib_;
};

// An upper bound on the raw deflate data any of the platform's chunk coders makes of `n` bytes:
// libdeflate's bound on Linux, zlib's compressBound through `zlib` on Windows.  Thread-safe.
std::size_t DeflateBoundOf(const Zlib& zlib, std::size_t n);

}  // namespace velmora::codec
