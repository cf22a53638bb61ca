// The spool file that holds a stream's payload until its size is known: what is written reads
// back at any offset, it never has a name in its folder, and a folder it cannot be made in is
// told with the system's reason.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/files.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The names in `dir`, but . and ..
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

// Points TMPDIR at `dir` while it lives.
class TmpDir {
 public:
  explicit TmpDir(const std::string& dir) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TmpDir() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(SpoolFile, ReadsBackWhatWasWrittenAndLeavesNothingInItsFolder) {
  char dir[] = "/tmp/spool_test_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const TmpDir tmp(dir);
  Bytes data(9 << 20);
  std::mt19937 rng(5);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  {
    SpoolFile spool;
    EXPECT_EQ(spool.folder(), dir);
    // In pieces of several sizes, as a compression writes.
    for (std::size_t at = 0, step = 1; at < data.size(); at += step, step = step * 7 + 3) {
      step = std::min(step, data.size() - at);
      spool.Write({data.data() + at, step});
    }
    EXPECT_EQ(spool.size(), data.size());
    EXPECT_TRUE(Names(dir).empty()) << "the spool file has a name: " << Names(dir).front();
    for (const std::size_t at : {std::size_t{0}, std::size_t{12345}, data.size() - 100}) {
      Bytes back(100);
      spool.ReadAt(at, back);
      EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + static_cast<std::ptrdiff_t>(at))) << at;
    }
    Bytes all(data.size());
    spool.ReadAt(0, all);
    EXPECT_TRUE(all == data);
    Bytes past(2);
    EXPECT_THROW(spool.ReadAt(data.size() - 1, past), FileError);
  }
  EXPECT_TRUE(Names(dir).empty());
  ::rmdir(dir);
}

TEST(SpoolFile, AFolderItCannotBeMadeInIsTold) {
  const TmpDir tmp("/nonexistent-spool-folder");
  try {
    SpoolFile spool;
    FAIL() << "made in a folder that does not exist";
  } catch (const FileError& e) {
    EXPECT_EQ(e.path(), "/nonexistent-spool-folder");
    // The folder is told as the temporary space of streams, with the way to name another.
    EXPECT_NE(e.action().find("standard input"), std::string::npos) << e.action();
    EXPECT_NE(e.action().find("TMPDIR"), std::string::npos) << e.action();
    EXPECT_EQ(e.reason(), "No such file or directory");
  }
}

}  // namespace
}  // namespace velmora
