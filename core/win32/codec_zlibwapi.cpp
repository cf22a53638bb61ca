// The payload codec on Windows: zlib's deflate (level 9, compress2's settings) and inflate,
// called in "zlibwapi.dll", the zlib build with the WINAPI calling convention.
//
// The library is loaded by its full path from the program's folder (or the folder a
// CodecLibrary names), never through the system's search for a library name, so no other
// folder can plant one.  An operation holds it in a CodecLibrary for its whole run; the scope
// is kept per thread, so operations on different threads each hold their own (the system counts
// the loads).  A codec call outside any scope loads the library for that call only.
//
// Compression runs on the calling thread with zlib's deflate at level 9 and compress2's own
// settings, as one stream, fed a piece of the input at a time as it is read, so that memory
// stays a few pieces, progress moves and a cancel takes effect between pieces; deflate's output
// does not depend on how its input is fed, so the stream is the one compress2 makes, 78 DA and
// all.  Each piece of output is inflated again and compared with the input before it is
// written.  Restore streams through inflate, so the verdict is zlib's, and accepts any length
// up to the recorded size's room.  The thread count has nothing to drive.  Nothing but PayloadCheckFailed,
// FileError, std::bad_alloc and what the callbacks throw leaves here.
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/codec/codec.h"
#include "core/codec/zlib_stream.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/naming.h"
#include "core/win32/text.h"

namespace velmora {
namespace {

constexpr const wchar_t* kLibraryName = L"zlibwapi.dll";
constexpr int kLevel = 9;
constexpr std::size_t kCompressPiece = std::size_t{1} << 20;  // input read and fed to deflate between progress calls

// The functions of zlibwapi.dll that the codec calls.
struct ZlibFunctions {
  int(WINAPI* deflateInit2_)(z_streamp, int, int, int, int, int, const char*, int) = nullptr;
  int(WINAPI* deflate)(z_streamp, int) = nullptr;
  int(WINAPI* deflateEnd)(z_streamp) = nullptr;
  int(WINAPI* inflateInit2_)(z_streamp, int, const char*, int) = nullptr;
  int(WINAPI* inflate)(z_streamp, int) = nullptr;
  int(WINAPI* inflateEnd)(z_streamp) = nullptr;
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
  // Each function by its exported name into the member of the same name.
  const auto bind = [module](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
        reinterpret_cast<void*>(::GetProcAddress(module, name)));
    return function != nullptr;
  };
  ZlibFunctions& z = scope.zlib;
  if (!bind(z.deflateInit2_, "deflateInit2_") || !bind(z.deflate, "deflate") || !bind(z.deflateEnd, "deflateEnd") ||
      !bind(z.inflateInit2_, "inflateInit2_") || !bind(z.inflate, "inflate") || !bind(z.inflateEnd, "inflateEnd")) {
    const DWORD err = ::GetLastError();
    ::FreeLibrary(module);
    throw FileError(path, "cannot load the zlib library",
                    "it lacks one of deflateInit2_, deflate, deflateEnd, inflateInit2_, inflate, inflateEnd (" +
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
  // The calls of core/codec/zlib_stream.h.
  int DeflateInit2(z_stream* z, int level, int window_bits) const {
    return zlib_.deflateInit2_(z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                               static_cast<int>(sizeof *z));
  }
  int Deflate(z_stream* z, int flush) const { return zlib_.deflate(z, flush); }
  int DeflateEnd(z_stream* z) const { return zlib_.deflateEnd(z); }
  int InflateInit2(z_stream* z, int window_bits) const {
    return zlib_.inflateInit2_(z, window_bits, ZLIB_VERSION, static_cast<int>(sizeof *z));
  }
  int Inflate(z_stream* z, int flush) const { return zlib_.inflate(z, flush); }
  int InflateEnd(z_stream* z) const { return zlib_.inflateEnd(z); }

 private:
  HMODULE own_module_ = nullptr;
  ZlibFunctions zlib_;
};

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

std::size_t ChunkSizeFor(std::size_t input_size) { return input_size; }

namespace {

struct Deflated {
  std::uint64_t read = 0;     // input bytes fed to deflate
  std::uint64_t written = 0;  // stream bytes written
  bool complete = false;      // the input ended within the limit and the stream was finished
};

// Deflates what `next` gives, a piece at a time, to its end into one stream, unless more than
// `limit` bytes come in: then the stream is left unfinished, limit + 1 bytes having been read.
// Progress is reported against `total` (0 when it is not known).
Deflated DeflateInOrder(const SequentialReader& next, std::uint64_t limit, std::uint64_t total,
                        const CodecWriter& write, const CompressOptions& options) {
  const ZlibForCall zlib;
  if (options.progress) options.progress(0, total);
  Deflated run;
  const CodecWriter put = [&](std::span<const std::uint8_t> bytes) {
    write(bytes);
    run.written += bytes.size();
  };
  // The pieces the checker has seen again come back for the next reads.
  std::vector<Buffer> spare;
  codec::CheckedDeflate<ZlibForCall> deflater(zlib, MAX_WBITS, put, [&](Buffer&& b) { spare.push_back(std::move(b)); });
  for (;;) {
    Buffer piece;
    if (spare.empty()) {
      piece = Buffer(kCompressPiece);
    } else {
      piece = std::move(spare.back());
      spare.pop_back();
    }
    // Never more than takes the input to limit + 1.
    const std::uint64_t room = limit - run.read;
    const std::size_t want = room >= kCompressPiece ? kCompressPiece : static_cast<std::size_t>(room) + 1;
    std::size_t got = 0;
    while (got < want) {
      const std::size_t n = next({piece.data() + got, want - got});
      if (n == 0) break;
      got += n;
    }
    run.read += got;
    if (run.read > limit) return run;
    if (got == 0) break;
    piece.resize(got);
    deflater.Add(std::move(piece));
    if (options.progress) options.progress(run.read, total);
  }
  deflater.Finish(/*last=*/true);
  run.complete = true;
  return run;
}

}  // namespace

std::uint64_t CompressStream(std::uint64_t input_size, const CodecReader& read, const CodecWriter& write,
                             const CompressOptions& options) {
  return DeflateInOrder(codec::PayloadRange(read, 0, input_size), input_size, input_size, write, options).written;
}

SequentialCompression CompressSequential(const SequentialReader& read, std::uint64_t limit, const CodecWriter& write,
                                         const CompressOptions& options) {
  const Deflated run = DeflateInOrder(read, limit, 0, write, options);
  return {run.read, run.written, !run.complete};
}

RestoreOutcome RestoreStream(std::uint64_t payload_size, const CodecReader& read, std::int64_t recorded_size,
                             RestoreSink& sink, const CompressOptions& options) {
  const std::int64_t room = RestoreRoom(recorded_size);
  if (room < 0) return {kCodecBufferError, 0, 0};  // no data fits
  const ZlibForCall zlib;
  return codec::InflateStream(zlib, payload_size, read, static_cast<std::uint64_t>(room), sink, options);
}

RestoreOutcome RestoreSequential(const SequentialReader& read, std::int64_t recorded_size, RestoreSink& sink,
                                 const CompressOptions& options) {
  const ZlibForCall zlib;
  return codec::InflateSequential(zlib, read, recorded_size, sink, options);
}

}  // namespace velmora
