// The Windows benchmark's baseline: the one-call codec of "zlibwapi.dll" (the DLL qzf.exe uses),
// file to file, as a plain program would use it: one zlib stream, one thread.  The DLL is loaded
// from the program's own folder by its full path; the output is written and flushed to disk
// like qzf.exe's, so both pay the same write.
//
//   zlib_dll_ref c IN OUT        compress2 at level 9
//   zlib_dll_ref d IN OUT SIZE   uncompress into SIZE bytes
// Exit status 0 on success, 1 on any failure (with a message), 2 bad usage.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Compress2 = int(WINAPI*)(unsigned char*, unsigned long*, const unsigned char*, unsigned long, int);
using CompressBound = unsigned long(WINAPI*)(unsigned long);
using Uncompress = int(WINAPI*)(unsigned char*, unsigned long*, const unsigned char*, unsigned long);

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "zlib_dll_ref: %s\n", what.c_str());
  std::exit(1);
}

std::vector<unsigned char> ReadAll(const char* path) {
  const HANDLE h = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail(std::string("cannot open ") + path);
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(h, &size)) Fail(std::string("cannot size ") + path);
  std::vector<unsigned char> data(static_cast<std::size_t>(size.QuadPart));
  for (std::size_t done = 0; done < data.size();) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
    if (!::ReadFile(h, data.data() + done, want, &n, nullptr) || n == 0) Fail(std::string("cannot read ") + path);
    done += n;
  }
  ::CloseHandle(h);
  return data;
}

void WriteAll(const char* path, const unsigned char* data, std::size_t size) {
  const HANDLE h = ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail(std::string("cannot create ") + path);
  for (std::size_t done = 0; done < size;) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    if (!::WriteFile(h, data + done, want, &n, nullptr) || n == 0) Fail(std::string("cannot write ") + path);
    done += n;
  }
  if (!::FlushFileBuffers(h) || !::CloseHandle(h)) Fail(std::string("cannot flush ") + path);
}

// A function of zlibwapi.dll beside this program.
template <class F>
F Function(const char* name) {
  static HMODULE module = [] {
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir(self, n);
    dir.resize(dir.find_last_of(L'\\') + 1);
    const HMODULE m = ::LoadLibraryExW((dir + L"zlibwapi.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (m == nullptr) Fail("cannot load zlibwapi.dll beside the program");
    return m;
  }();
  const auto f = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  if (f == nullptr) Fail(std::string("zlibwapi.dll lacks ") + name);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "c" && argc == 4) {
    const auto in = ReadAll(argv[2]);
    unsigned long size = Function<CompressBound>("compressBound")(static_cast<unsigned long>(in.size()));
    std::vector<unsigned char> out(size);
    if (Function<Compress2>("compress2")(out.data(), &size, in.data(), static_cast<unsigned long>(in.size()), 9) != 0) {
      Fail("compress2 failed");
    }
    WriteAll(argv[3], out.data(), size);
    return 0;
  }
  if (mode == "d" && argc == 5) {
    const auto in = ReadAll(argv[2]);
    unsigned long size = std::strtoul(argv[4], nullptr, 10);
    std::vector<unsigned char> out(size ? size : 1);
    if (Function<Uncompress>("uncompress")(out.data(), &size, in.data(), static_cast<unsigned long>(in.size())) != 0) {
      Fail("uncompress failed");
    }
    WriteAll(argv[3], out.data(), size);
    return 0;
  }
  std::fputs("usage: zlib_dll_ref c IN OUT | zlib_dll_ref d IN OUT SIZE\n", stderr);
  return 2;
}
