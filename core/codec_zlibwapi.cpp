// The payload codec on Windows: zlib's own compress2 (level 9) and uncompress2, called in
// "zlibwapi.dll", the zlib build with the WINAPI calling convention.
//
// The library is loaded by its full path from the program's folder (or the folder a
// CodecLibrary names), never through the system's search for a library name, so no other
// folder can plant one.  An operation holds it in a CodecLibrary for its whole run; the scope
// is kept per thread, so operations on different threads each hold their own (the system counts
// the loads).  A codec call outside any scope loads the library for that call only.
//
// Compression runs on the calling thread with zlib's deflate at level 9 and compress2's own
// settings, fed a piece at a time so that progress moves and a cancel takes effect between
// pieces; deflate's output does not depend on how its input is fed, so the stream is the one
// compress2 makes, 78 DA and all.  The thread count has nothing to drive.  The check restores
// the payload into a buffer of the input's size and compares.
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "codec.h"
#include "errors.h"
#include "files.h"
#include "naming.h"
#include "text_win32.h"

namespace velmora {
namespace {

constexpr const wchar_t* kLibraryName = L"zlibwapi.dll";
constexpr int kLevel = 9;
constexpr std::size_t kCompressPiece = std::size_t{1} << 20;  // input fed to deflate between progress calls

// The functions of zlibwapi.dll that the codec calls.
struct ZlibFunctions {
  int(WINAPI* compress2)(Bytef*, uLongf*, const Bytef*, uLong, int) = nullptr;
  int(WINAPI* deflateInit2_)(z_streamp, int, int, int, int, int, const char*, int) = nullptr;
  int(WINAPI* deflate)(z_streamp, int) = nullptr;
  int(WINAPI* deflateEnd)(z_streamp) = nullptr;
  int(WINAPI* uncompress2)(Bytef*, uLongf*, const Bytef*, uLong*) = nullptr;
  uLong(WINAPI* compressBound)(uLong) = nullptr;
};

// The scope in force on this thread, innermost first.
struct ActiveScope {
  HMODULE module = nullptr;
  ZlibFunctions zlib;
};
thread_local const ActiveScope* current_scope = nullptr;

// Loads the library from `directory` and binds its functions.  Throws FileError.
ActiveScope LoadZlib(const std::string& directory) {
  const std::string dir = directory.empty() ? AppDirectory() : directory;
  const std::string path = dir + "zlibwapi.dll";
  // LOAD_WITH_ALTERED_SEARCH_PATH: the DLL's own dependencies are looked for beside it, not
  // beside the program; the library itself is named by its full path.
  HMODULE module = ::LoadLibraryExW(Wide(dir).append(kLibraryName).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) throw FileError(path, "cannot load the zlib library", SystemReason(::GetLastError()));
  ActiveScope scope;
  scope.module = module;
  scope.zlib.compress2 = reinterpret_cast<decltype(scope.zlib.compress2)>(
      reinterpret_cast<void*>(::GetProcAddress(module, "compress2")));
  scope.zlib.uncompress2 = reinterpret_cast<decltype(scope.zlib.uncompress2)>(
      reinterpret_cast<void*>(::GetProcAddress(module, "uncompress2")));
  scope.zlib.compressBound = reinterpret_cast<decltype(scope.zlib.compressBound)>(
      reinterpret_cast<void*>(::GetProcAddress(module, "compressBound")));
  scope.zlib.deflateInit2_ = reinterpret_cast<decltype(scope.zlib.deflateInit2_)>(
      reinterpret_cast<void*>(::GetProcAddress(module, "deflateInit2_")));
  scope.zlib.deflate =
      reinterpret_cast<decltype(scope.zlib.deflate)>(reinterpret_cast<void*>(::GetProcAddress(module, "deflate")));
  scope.zlib.deflateEnd =
      reinterpret_cast<decltype(scope.zlib.deflateEnd)>(reinterpret_cast<void*>(::GetProcAddress(module, "deflateEnd")));
  if (!scope.zlib.compress2 || !scope.zlib.uncompress2 || !scope.zlib.compressBound || !scope.zlib.deflateInit2_ ||
      !scope.zlib.deflate || !scope.zlib.deflateEnd) {
    const DWORD err = ::GetLastError();
    ::FreeLibrary(module);
    throw FileError(path, "cannot load the zlib library",
                    "it lacks one of compress2, uncompress2, compressBound, deflateInit2_, deflate, deflateEnd (" +
                        SystemReason(err) + ")");
  }
  return scope;
}

// The zlib functions for one codec call: the thread's scope, or a library loaded for the call.
class ZlibForCall {
 public:
  ZlibForCall() {
    if (current_scope != nullptr) {
      zlib_ = current_scope->zlib;
    } else {
      const ActiveScope own = LoadZlib({});
      own_module_ = own.module;
      zlib_ = own.zlib;
    }
  }
  ~ZlibForCall() {
    if (own_module_ != nullptr) ::FreeLibrary(own_module_);
  }
  ZlibForCall(const ZlibForCall&) = delete;
  ZlibForCall& operator=(const ZlibForCall&) = delete;
  const ZlibFunctions* operator->() const { return &zlib_; }

 private:
  HMODULE own_module_ = nullptr;
  ZlibFunctions zlib_;
};

// zlib counts in uLong, which is 32 bits on Windows; the core's sizes stay below 2^31.
uLong ZlibSize(std::uint64_t n) { return static_cast<uLong>(std::min<std::uint64_t>(n, 0xFFFFFFFFu)); }

// A deflate stream cannot expand data by more than 1032 to 1, so no real stream needs room
// beyond this; capping the buffer keeps a forged recorded size from reserving gigabytes.
std::uint64_t MaxRestorableSize(std::uint64_t payload_size) { return payload_size * 1032 + 64; }

}  // namespace

CodecLibrary::CodecLibrary(const std::string& directory) {
  auto* scope = new ActiveScope(LoadZlib(directory));
  module_ = scope;
  outer_ = current_scope;
  current_scope = scope;
}

CodecLibrary::~CodecLibrary() {
  auto* scope = static_cast<ActiveScope*>(module_);
  current_scope = static_cast<const ActiveScope*>(outer_);
  ::FreeLibrary(scope->module);
  delete scope;
}

std::int64_t Capacity(std::int64_t s) {
  const double p = static_cast<double>(s) * 0.01;
  const double q = p + static_cast<double>(s);
  const double r = q + 12.0;
  // The default rounding mode rounds halfway cases to the even neighbour.
  return static_cast<std::int64_t>(std::nearbyint(r));
}

std::size_t ChunkSizeFor(std::size_t input_size) { return input_size; }

Buffer CompressPayload(std::span<const std::uint8_t> input, const CompressOptions& options) {
  const ZlibForCall zlib;
  if (options.progress) options.progress(0, input.size());
  Buffer out(zlib->compressBound(ZlibSize(input.size())));
  z_stream z{};
  // compress2's settings: a 32 KiB window and the default memory level and strategy.
  int rc = zlib->deflateInit2_(&z, kLevel, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                               static_cast<int>(sizeof z));
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc != Z_OK) throw std::runtime_error("zlib's deflateInit2_ failed with " + std::to_string(rc));
  // Ends the stream on every way out, a cancel thrown by the progress callback included.
  struct StreamEnd {
    const ZlibForCall& zlib;
    z_stream& z;
    ~StreamEnd() { zlib->deflateEnd(&z); }
  } end{zlib, z};

  z.next_out = out.data();
  z.avail_out = ZlibSize(out.capacity());  // compressBound: room for the whole stream at once
  std::size_t done = 0;
  do {
    const std::size_t piece = std::min(kCompressPiece, input.size() - done);
    z.next_in = const_cast<Bytef*>(input.data() + done);
    z.avail_in = static_cast<uInt>(piece);
    done += piece;
    rc = zlib->deflate(&z, done == input.size() ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR || z.avail_in != 0) {
      throw std::runtime_error("zlib's deflate failed with " + std::to_string(rc));
    }
    if (options.progress) options.progress(done, input.size());
  } while (done < input.size());
  if (rc != Z_STREAM_END) throw std::runtime_error("zlib's deflate did not finish: " + std::to_string(rc));
  out.resize(z.total_out);
  return out;
}

bool PayloadRestores(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> original,
                     const CompressOptions& options) {
  const ZlibForCall zlib;
  if (options.progress) options.progress(0, original.size());
  // One byte more than the original: a stream that restores longer data fails to fit.
  Buffer restored(original.size() + 1);
  uLongf restored_size = ZlibSize(restored.capacity());
  uLong used = ZlibSize(payload.size());
  const int rc = zlib->uncompress2(restored.data(), &restored_size, payload.data(), &used);
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  const bool same = rc == Z_OK && used == payload.size() && restored_size == original.size() &&
                    (original.empty() || std::memcmp(restored.data(), original.data(), original.size()) == 0);
  if (options.progress) options.progress(original.size(), original.size());
  return same;
}

RestoreResult RestorePayload(std::span<const std::uint8_t> payload, std::uint64_t capacity) {
  RestoreResult result;
  const ZlibForCall zlib;
  const std::uint64_t room = std::min(capacity, MaxRestorableSize(payload.size()));
  // zlib is offered one byte more than the room: data that fills it is longer than the room,
  // and a stream that stops short with room to spare was cut.
  try {
    result.data = Buffer(static_cast<std::size_t>(room + 1));
  } catch (const std::bad_alloc&) {
    result.code = kCodecMemoryError;
    return result;
  }
  uLongf out_size = ZlibSize(room + 1);
  uLong used = ZlibSize(payload.size());
  const int rc = zlib->uncompress2(result.data.data(), &out_size, payload.data(), &used);
  if ((rc == Z_OK || rc == Z_BUF_ERROR) && out_size > room) {
    result.code = kCodecBufferError;
  } else if (rc == Z_OK) {
    result.data.resize(out_size);
    result.trailing_bytes = payload.size() - used;
    return result;
  } else if (rc == Z_MEM_ERROR) {
    result.code = kCodecMemoryError;
  } else {
    result.code = kCodecDataError;
  }
  result.data = Buffer();
  return result;
}

}  // namespace velmora
