// The codec's binding on Windows: zlib's functions in "zlibwapi.dll", the zlib build with the
// WINAPI calling convention.  The engine in core/codec/ is the one every platform runs; this
// file only finds the library and fills its table of functions (core/codec/binding.h).
//
// The library is loaded by its full path from the program's folder (or the folder a
// CodecLibrary names), never through the system's search for a library name, so no other
// folder can plant one.  An operation holds it in a CodecLibrary for its whole run; the scope
// is kept per thread, so operations on different threads each hold their own (the system counts
// the loads).  A codec call takes the table of its thread's scope and hands it to its workers,
// which run while the call holds the scope; a codec call outside any scope loads the library
// for that call only.  There is no libdeflate here: zlib deflates every chunk.
#include <windows.h>
#include <zlib.h>

#include <string>
#include <type_traits>

#include "core/codec/binding.h"
#include "core/codec/codec.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/naming.h"
#include "core/win32/text.h"

namespace velmora {
namespace {

constexpr const wchar_t* kLibraryName = L"zlibwapi.dll";

// A loaded library and its functions.
struct LoadedZlib {
  HMODULE module = nullptr;
  codec::ZlibFunctions functions;
};

// The scope in force on this thread, innermost first.
thread_local const LoadedZlib* current_scope = nullptr;

// Loads the library from `directory` and binds its functions.  Throws FileError.
LoadedZlib LoadZlib(const std::string& directory) {
  const std::string dir = directory.empty() ? AppDirectory() : directory;
  const std::string path = dir + "zlibwapi.dll";
  // LOAD_WITH_ALTERED_SEARCH_PATH: the DLL's own dependencies are looked for beside it, not
  // beside the program; the library itself is named by its full path.
  HMODULE module = ::LoadLibraryExW(Wide(dir).append(kLibraryName).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) throw FileError(path, "cannot load the zlib library", SystemReason(::GetLastError()));
  LoadedZlib loaded;
  loaded.module = module;
  std::string missing;
  // Each function by its exported name into the member of the same name.
  const auto bind = [&](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
        reinterpret_cast<void*>(::GetProcAddress(module, name)));
    if (function == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(name);
  };
  codec::ZlibFunctions& f = loaded.functions;
  bind(f.deflateInit2_, "deflateInit2_");
  bind(f.deflate, "deflate");
  bind(f.deflateEnd, "deflateEnd");
  bind(f.deflateReset, "deflateReset");
  bind(f.deflateParams, "deflateParams");
  bind(f.deflateTune, "deflateTune");
  bind(f.deflateSetDictionary, "deflateSetDictionary");
  bind(f.deflateBound, "deflateBound");
  bind(f.inflateInit2_, "inflateInit2_");
  bind(f.inflate, "inflate");
  bind(f.inflateEnd, "inflateEnd");
  bind(f.inflateReset, "inflateReset");
  bind(f.inflateSetDictionary, "inflateSetDictionary");
  bind(f.adler32, "adler32");
  bind(f.adler32_combine, "adler32_combine");
  bind(f.compress2, "compress2");
  bind(f.compressBound, "compressBound");
  if (!missing.empty()) {
    const DWORD err = ::GetLastError();
    ::FreeLibrary(module);
    throw FileError(path, "cannot load the zlib library", "it lacks " + missing + " (" + SystemReason(err) + ")");
  }
  return loaded;
}

}  // namespace

CodecLibrary::CodecLibrary(const std::string& directory) {
  auto* scope = new LoadedZlib(LoadZlib(directory));
  module_ = scope;
  outer_ = current_scope;
  current_scope = scope;
}

CodecLibrary::~CodecLibrary() {
  auto* scope = static_cast<LoadedZlib*>(module_);
  current_scope = static_cast<const LoadedZlib*>(outer_);
  ::FreeLibrary(scope->module);
  delete scope;
}

namespace codec {
namespace {

// The thread's scope, or a library loaded for one binding.  Throws FileError.
const LoadedZlib& ScopeOrLoad(void*& own) {
  if (current_scope != nullptr) return *current_scope;
  auto* loaded = new LoadedZlib(LoadZlib({}));
  own = loaded;
  return *loaded;
}

}  // namespace

ZlibBinding::ZlibBinding() : zlib_(ScopeOrLoad(own_library_).functions) {}

ZlibBinding::~ZlibBinding() {
  if (own_library_ == nullptr) return;
  auto* loaded = static_cast<LoadedZlib*>(own_library_);
  ::FreeLibrary(loaded->module);
  delete loaded;
}

// zlib's compressBound (which counts a zlib stream's header and trailer) and room for the empty
// stored block a sync flush ends a chunk with.
std::size_t DeflateBoundOf(const Zlib& zlib, std::size_t n) { return zlib.CompressBound(static_cast<uLong>(n)) + 16; }

}  // namespace codec
}  // namespace velmora
