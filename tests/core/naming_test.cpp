// The names outputs are written under, the existence test and the application directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <variant>

#include "core/naming.h"
#include "scratch.h"

namespace velmora {
namespace {

TEST(NamingTest, ExtensionIsEverythingAfterTheLastDotOfTheLastElement) {
  const std::pair<const char*, const char*> cases[] = {
      {"/data/report.txt", "txt"},      {"/data/archive.tar.gz", "gz"}, {"/data/.profile", "profile"},
      {"/data/file.", ""},              {"/Old.Files/notes", ""},       {"/data/README", ""},
      {"", ""},                         {"photo.jpeg", "jpeg"},         {"C:\\Data.d\\file", "d\\file"},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(GetFileExtension(path), ext) << path;
}

TEST(NamingTest, ContainerReplacesTheExtensionInTheSameFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"/data/report.txt", "/data/report.qzf"}, {"/data/archive.gz", "/data/archive.qzf"},
      {"/data/photo.jpeg", "/data/photo.qzf"},  {"/data/README", "/data/README.qzf"},
      {"/Old.Files/notes", "/Old.Files/notes.qzf"}, {"/data/abc", "/data/abc.qzf"},
      {"/data/x.qzf", "/data/x.qzf"},           {"/data/file.", "/data/file.qzf"},
      {"a", "a.qzf"},                           {"/data/.profile", "/data/.qzf"},
  };
  for (const auto& [source, container] : cases) EXPECT_EQ(ContainerPathFor(source), container) << source;
}

TEST(NamingTest, RestoredNameDropsTrailingSpacesAndDots) {
  struct Case {
    const char* container;
    const char* extension;
    const char* restored;
  };
  const Case cases[] = {
      {"/data/report.qzf", "txt", "/data/report.txt"}, {"/data/archive.qzf", "gz ", "/data/archive.gz"},
      {"/data/README.qzf", "   ", "/data/README"},     {"/Old.Files/notes.qzf", "   ", "/Old.Files/notes"},
      {"/data/photo.qzf", "jpe", "/data/photo.jpe"},   {"/data/a.b.qzf", ".  ", "/data/a.b"},
      {"/data/ab", "txt", "/data/txt"},  // a short name is cut inside its own element only
      {"/data/x.bin", "qzf", "/data/x.qzf"},
  };
  for (const auto& c : cases) {
    const RestoredPath r = RestoredPathFor(c.container, c.extension);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.container << " + " << c.extension;
    EXPECT_EQ(std::get<std::string>(r), c.restored);
  }
}

TEST(NamingTest, RestoredNameOutsideTheFolderIsRefused) {
  const std::pair<const char*, std::string> cases[] = {
      {"/data/x.qzf", "a/b"},  {"/data/x.qzf", "..\\"}, {"/data/x.qzf", "c:x"},
      {"/data/x.qzf", std::string("a\0b", 3)},          {"/data/.qzf", "   "},  // nothing left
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
