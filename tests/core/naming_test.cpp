// The names outputs are written under, the existence test and the application directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <variant>
#include <vector>

#include "core/container.h"
#include "core/naming.h"
#include "scratch.h"

namespace velmora {
namespace {

TEST(NamingTest, ExtensionIsEverythingAfterTheLastDotOfTheLastElement) {
  const std::pair<const char*, const char*> cases[] = {
      {"/data/report.txt", "txt"},
      {"/data/archive.tar.gz", "gz"},
      {"/data/.profile", "profile"},
      {"/data/file.", ""},
      {"/Old.Files/notes", ""},
      {"/data/README", ""},
      {"", ""},
      {"photo.jpeg", "jpeg"},
      {"C:\\Data.d\\file", "d\\file"},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(GetFileExtension(path), ext) << path;
}

TEST(NamingTest, ContainerNamesKeepEveryNameRecoverable) {
  struct Case {
    const char* source;
    const char* container;
    const char* recorded;  // as the header holds it
  };
  const Case cases[] = {
      // Three characters the header keeps, or fewer: the extension is replaced.
      {"/data/report.txt", "/data/report.qzf", "txt"},
      {"/data/archive.gz", "/data/archive.qzf", "gz "},
      {"/data/README", "/data/README.qzf", "   "},
      {"/Old.Files/notes", "/Old.Files/notes.qzf", "   "},
      {"/data/x.qzf", "/data/x.qzf", "qzf"},
      {"/data/a.txt.txt", "/data/a.txt.qzf", "txt"},
      {"a", "a.qzf", "   "},
      // Anything else keeps its whole name and records no extension, so that the original rule
      // restores it too; a name ending in a space records its extension.
      {"/data/photo.jpeg", "/data/photo.jpeg.qzf", "   "},
      {"/data/budget.xlsx", "/data/budget.xlsx.qzf", "   "},
      {"/data/.bashrc", "/data/.bashrc.qzf", "   "},
      {"/data/x.\xE6\x97\xA5\xE6\x9C\xAC", "/data/x.\xE6\x97\xA5\xE6\x9C\xAC.qzf", "   "},
      {"/data/file.", "/data/file..qzf", "   "},
      {"/data/...", "/data/....qzf", "   "},
      {"/data/ ", "/data/ .qzf", "   "},
      {"/data/y.t:t", "/data/y.t:t.qzf", "   "},
      {"/data/x.g ", "/data/x.g .qzf", "g  "},
      // Its "replace" container would restore as x.jpeg, so it keeps its whole name too.
      {"/data/x.jpeg.jpe", "/data/x.jpeg.jpe.qzf", "   "},
  };
  for (const auto& c : cases) {
    const ContainerNaming naming = ContainerNameFor(c.source);
    ASSERT_TRUE(std::holds_alternative<ContainerName>(naming)) << c.source;
    const ContainerName& name = std::get<ContainerName>(naming);
    EXPECT_EQ(name.path, c.container) << c.source;
    EXPECT_EQ(FitField(name.extension, kExtensionSize), c.recorded) << c.source;
    EXPECT_EQ(std::get<std::string>(RestoredPathFor(name.path, c.recorded)), c.source);
  }
  const std::string too_long = "/data/" + std::string(250, 'n') + ".jpeg";
  for (const std::string& refused : {std::string(""), std::string("/data/"), too_long}) {
    EXPECT_TRUE(std::holds_alternative<NameRefusal>(ContainerNameFor(refused))) << refused;
  }
}

// The names a source may take, in order: the one of the rules, then the appended one, then the
// last resort, each of which restores to the source.
TEST(NamingTest, EverySourceHasFurtherNamesForWhenTheFirstIsTaken) {
  struct Case {
    const char* source;
    std::vector<std::pair<std::string, std::string>> names;  // container, recorded
  };
  const Case cases[] = {
      {"/d/report.doc", {{"/d/report.qzf", "doc"}, {"/d/report.doc.qzf", "   "}, {"/d/report.doc. .qzf", "..."}}},
      {"/d/README", {{"/d/README.qzf", "   "}, {"/d/README. .qzf", "..."}}},
      {"/d/photo.jpeg", {{"/d/photo.jpeg.qzf", "   "}, {"/d/photo.jpeg. .qzf", "..."}}},
      {"/d/cv.TXT", {{"/d/cv.qzf", "TXT"}, {"/d/cv.TXT.qzf", "   "}, {"/d/cv.TXT. .qzf", "..."}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const ContainerName& name : ContainerNamesFor(c.source)) {
      got.emplace_back(name.path, FitField(name.extension, kExtensionSize));
      EXPECT_EQ(std::get<std::string>(RestoredPathFor(got.back().first, got.back().second)), c.source);
    }
    EXPECT_EQ(got, c.names) << c.source;
  }
}

// Names made of the characters the rules turn on: every one that is accepted comes back exactly.
TEST(NamingTest, EveryAcceptedNameComesBackExactly) {
  const std::vector<std::string> pieces = {"a",   "b", "j", "p", "e", "g", "q", "z",  "f",        "Q",
                                           "Z",   "F", ".", ".", " ", "_", ":", "\\", "\xC3\xA9", "\xE6\x97\xA5",
                                           "\xFF"};
  std::mt19937 random(20261214);
  for (int n = 0; n < 50000; ++n) {
    std::string name;
    const int length = 1 + static_cast<int>(random() % 9);
    for (int i = 0; i < length; ++i) name += pieces[random() % pieces.size()];
    if (name == "." || name == "..") continue;  // a folder's own names, never a file's
    const std::string source = "/d/" + name;
    const ContainerNaming naming = ContainerNameFor(source);
    if (const auto* refusal = std::get_if<NameRefusal>(&naming)) {
      ADD_FAILURE() << "refused \"" << name << "\": problem " << static_cast<int>(refusal->problem);
      continue;
    }
    for (const ContainerName& c : ContainerNamesFor(source)) {
      ASSERT_TRUE(c.path.starts_with("/d/")) << name;
      ASSERT_TRUE(HasContainerSuffix(c.path)) << name;
      const RestoredPath back = RestoredPathFor(c.path, FitField(c.extension, kExtensionSize));
      ASSERT_TRUE(std::holds_alternative<std::string>(back)) << name;
      ASSERT_EQ(std::get<std::string>(back), source) << "container " << c.path;
    }
  }
}

TEST(NamingTest, RestoredNameDropsTrailingSpacesAndDots) {
  struct Case {
    const char* container;
    const char* extension;
    const char* restored;
  };
  const Case cases[] = {
      {"/data/report.qzf", "txt", "/data/report.txt"},
      {"/data/archive.qzf", "gz ", "/data/archive.gz"},
      {"/data/README.qzf", "   ", "/data/README"},
      {"/Old.Files/notes.qzf", "   ", "/Old.Files/notes"},
      {"/data/photo.qzf", "jpe", "/data/photo.jpe"},
      {"/data/a.b.qzf", ".  ", "/data/a.b"},
      {"/data/ab", "txt", "/data/txt"},  // a short name is cut inside its own element only
      {"/data/x.bin", "qzf", "/data/x.qzf"},
      // Containers named by the original rule restore as it says.
      {"/data/photo..qzf", "jpe", "/data/photo..jpe"},
      {"/data/archiv.qzf", "gz ", "/data/archiv.gz"},
      {"/data/RE.qzf", "   ", "/data/RE"},
      // An appended suffix is stripped, in any letter case, only when the header agrees.
      {"/data/photo.jpeg.qzf", "jpe", "/data/photo.jpeg"},
      {"/data/PHOTO.JPEG.QZF", "JPE", "/data/PHOTO.JPEG"},
      {"/data/photo.jpeg.qzf", "png", "/data/photo.jpeg.png"},
  };
  for (const auto& c : cases) {
    const RestoredPath r = RestoredPathFor(c.container, c.extension);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.container << " + " << c.extension;
    EXPECT_EQ(std::get<std::string>(r), c.restored);
  }
}

TEST(NamingTest, RestoredNameOutsideTheFolderIsRefused) {
  const std::pair<const char*, std::string> cases[] = {
      {"/data/x.qzf", "a/b"}, {"/data/x.qzf", "..\\"}, {"/data/x.qzf", "c:x"}, {"/data/x.qzf", std::string("a\0b", 3)},
      {"/data/.qzf", "   "},   // nothing left
      {"/data/..qzf", ".  "},  // ".." after trimming would be the parent
      {"/data/.qzf", ".  "},
  };
  for (const auto& [container, extension] : cases) {
    EXPECT_TRUE(std::holds_alternative<NameRefusal>(RestoredPathFor(container, extension)))
        << container << " + " << extension;
  }
}

TEST(NamingTest, FileExistsIsTrueOnlyForFiles) {
  testing::Scratch scratch;
  const std::string file = scratch.Write("plain.txt", "x");
  const std::string readonly = scratch.Write("readonly.txt", "x");
  std::filesystem::permissions(readonly, std::filesystem::perms::owner_read);
  std::filesystem::create_directory(scratch.path("folder"));
  std::filesystem::create_symlink(file, scratch.path("link"));
  std::filesystem::create_symlink(scratch.path("nowhere"), scratch.path("dangling"));

  EXPECT_TRUE(FileExists(file));
  EXPECT_TRUE(FileExists(readonly));
  EXPECT_TRUE(FileExists(scratch.path("link")));
  EXPECT_FALSE(FileExists(scratch.path("folder")));
  EXPECT_FALSE(FileExists(scratch.path("missing")));
  EXPECT_FALSE(FileExists(scratch.path("missing/deeper")));
  EXPECT_FALSE(FileExists(scratch.path("dangling")));
  EXPECT_FALSE(FileExists(""));
}

TEST(NamingTest, FileExistsIsFalseWhenThePathCannotBeQueried) {
  testing::Scratch scratch;
  std::filesystem::create_symlink(scratch.path("loop-b"), scratch.path("loop-a"));
  std::filesystem::create_symlink(scratch.path("loop-a"), scratch.path("loop-b"));
  EXPECT_FALSE(FileExists(scratch.path("loop-a"))) << "a link loop";
  EXPECT_FALSE(FileExists(scratch.path(std::string(300, 'n')))) << "a name longer than the system takes";
  if (!testing::RunningAsRoot()) {  // permissions do not bind root
    std::filesystem::create_directory(scratch.path("closed"));
    scratch.Write("closed/inside", "x");
    std::filesystem::permissions(scratch.path("closed"), std::filesystem::perms::none);
    EXPECT_FALSE(FileExists(scratch.path("closed/inside"))) << "a folder that may not be searched";
  }
}

TEST(NamingTest, AppDirectoryIsTheExecutablesFolderWithOneSeparator) {
  const std::string dir = AppDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_NE(dir.substr(0, dir.size() - 1).back(), '/');
  EXPECT_TRUE(std::filesystem::exists(dir + "core_tests"));
}

}  // namespace
}  // namespace velmora
