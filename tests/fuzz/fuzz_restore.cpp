// Arbitrary bytes restored as a container inside a scratch folder.  Whatever the bytes: no
// crash, no sanitizer report, no file touched outside the scratch folder, and the container
// survives byte for byte unless the restore succeeded; a successful restore leaves exactly the
// restored file, of the size reported.  A test must agree with DecompressFile.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "core/errors.h"
#include "core/operations.h"

namespace {

using namespace velmora;

struct QuietUi : ReportingUserInterface {
  int failures = 0;
  void Show(const Outcome& outcome) override {
    if (!outcome.Succeeded()) ++failures;
  }
};

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_restore: %s\n", what);
    std::abort();
  }
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names and bytes of a folder's entries.
std::map<std::string, std::string> Listing(const std::string& dir) {
  std::map<std::string, std::string> entries;
  DIR* d = ::opendir(dir.c_str());
  Check(d != nullptr, "cannot list a folder");
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const std::string p = dir + "/" + name;
    entries[name] = ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? Read(p) : "<not a file>";
  }
  ::closedir(d);
  return entries;
}

void Empty(const std::string& dir) {
  for (const auto& [name, bytes] : Listing(dir)) {
    const std::string p = dir + "/" + name;
    if (::unlink(p.c_str()) != 0) ::rmdir(p.c_str());
  }
}

// A folder of our own under $VELMORA_FUZZ_DIR, else on a memory file system (flushes cost
// nothing there): outer/ holds a sentinel file and scratch/, where the restores run.
struct Place {
  std::string outer;
  std::string scratch;
  std::map<std::string, std::string> outer_listing;
  Place() {
    const char* base = std::getenv("VELMORA_FUZZ_DIR");
    if (!base) base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/velmora-fuzz-XXXXXX";
    Check(::mkdtemp(tmpl.data()) != nullptr, "cannot make a scratch folder");
    outer = tmpl;
    scratch = outer + "/scratch";
    Check(::mkdir(scratch.c_str(), 0700) == 0, "cannot make a scratch folder");
    std::ofstream(outer + "/sentinel", std::ios::binary) << "outside the scratch folder";
    outer_listing = Listing(outer);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Place place;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string input = place.scratch + "/c.qzf";
  Empty(place.scratch);
  std::ofstream(input, std::ios::binary) << bytes;

  QuietUi ui;
  CompressionUtility core(ui);
  const Outcome tested = core.Perform(Request::Test(NamedFile{input}), /*ShowReport=*/false);
  Check(Listing(place.scratch) == std::map<std::string, std::string>{{"c.qzf", bytes}}, "the test wrote");
  const bool restored = core.DecompressFile(input, /*DeleteSource=*/true, /*ShowReport=*/true);
  // Only the file system may refuse; the scratch folder gives it no reason to.
  Check(tested.kind != Outcome::Kind::FileFailed, "a file failure");
  Check(tested.Succeeded() == restored, "the test and DecompressFile disagree");
  Check(restored || ui.failures > 0, "a refusal without a message");

  const auto after = Listing(place.scratch);
  if (!restored) {
    Check(after == std::map<std::string, std::string>{{"c.qzf", bytes}}, "a failed restore changed the folder");
  } else {
    Check(core.OutputPath.rfind(place.scratch + "/", 0) == 0 &&
              core.OutputPath.find('/', place.scratch.size() + 1) == std::string::npos,
          "restored outside the folder");
    const std::string name = core.OutputPath.substr(place.scratch.size() + 1);
    Check(after.size() == 1 && after.count(name) == 1, "a restore left other files");
    Check(static_cast<std::int64_t>(after.at(name).size()) == core.ResultSize, "restored size differs from report");
  }
  // The sentinel and the folder around the scratch folder are never touched.
  auto outer = Listing(place.outer);
  outer.erase("scratch");
  auto expected = place.outer_listing;
  expected.erase("scratch");
  Check(outer == expected, "a file outside the scratch folder changed");
  return 0;
}
