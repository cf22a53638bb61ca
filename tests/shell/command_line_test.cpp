// The window's command line and how it tells a container from a file to compress.
#include <gtest/gtest.h>

#include "../core/scratch.h"
#include "shell/command_line.h"

namespace velmora::shell {
namespace {

using Action = StartRequest::Action;

// Runs argument lists through ParseStartArguments and files through OperationForFile, and compares
// the results with tables of expected values. The first test takes plain strings and touches no
// file; the second creates its files in a Scratch folder, because the answer can depend on their
// first bytes as well as their name.
TEST(StartArguments, OptionsFilesAndTheEndOfOptions) {
  const struct {
    std::vector<std::string> args;
    Action action;
    std::vector<std::string> files;
    // Rows that leave this out expect no operation at all, which differs from expecting Compress.
    std::optional<Operation> operation = std::nullopt;
  } cases[] = {
      {{}, Action::OpenWindow, {}},
      {{"--compress"}, Action::OpenWindow, {}, Operation::Compress},  // the desktop entry's actions
      {{"--restore"}, Action::OpenWindow, {}, Operation::Decompress},
      {{"--restore", "a.txt"}, Action::OpenWindow, {"a.txt"}, Operation::Decompress},
      {{"--", "--compress"}, Action::OpenWindow, {"--compress"}},
      {{"a.txt", "/b/c.qzf"}, Action::OpenWindow, {"a.txt", "/b/c.qzf"}},
      {{"-"}, Action::OpenWindow, {"-"}},
      {{"--", "-h", "--version"}, Action::OpenWindow, {"-h", "--version"}},
      {{"a.txt", "--help"}, Action::Help, {"a.txt"}},
      {{"-h"}, Action::Help, {}},
      {{"-V"}, Action::Version, {}},
      {{"--version", "--bogus"}, Action::Version, {}},  // what prints wins, as it ends the program
      {{"--bogus", "a.txt"}, Action::BadUsage, {"a.txt"}},
      {{"-x"}, Action::BadUsage, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const StartRequest request = ParseStartArguments(c.args);
    EXPECT_EQ(request.action, c.action);
    EXPECT_EQ(request.operation, c.operation);
    // A run that prints and ends has no use for the files, so the lists in those rows are not
    // compared.
    if (c.action != Action::Help && c.action != Action::Version) {
      EXPECT_EQ(request.files, c.files);
    }
    // Ties the two fields together: a message is present for BadUsage and absent for the other
    // actions.
    EXPECT_EQ(request.error.empty(), c.action != Action::BadUsage) << request.error;
  }
  EXPECT_EQ(ParseStartArguments({"--bogus"}).error, "unknown option '--bogus'");
  EXPECT_NE(UsageText().find("--version"), std::string::npos);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(VersionText().rfind("velmora ", 0), 0u);
}

TEST(OperationForFile, TheSignatureDecidesThenTheName) {
  velmora::testing::Scratch scratch;
  const struct {
    const char* name;
    std::string bytes;  // nothing written when empty and `missing`
    bool missing;
    Operation expected;
  } cases[] = {
      {"report.txt", "plain text", false, Operation::Compress},
      {"renamed.txt", std::string("KRVMtxt\x05\0\0\0", 11) + "xx", false, Operation::Decompress},
      {"README", "KRVM", false, Operation::Decompress},
      {"short.qzf", "KRV", false, Operation::Decompress},  // refused by the restore, with its message
      {"damaged.QZF", "krvm and the rest", false, Operation::Decompress},
      {"empty", "", false, Operation::Compress},
      {"gone.qzf", "", true, Operation::Decompress},
      {"gone.txt", "", true, Operation::Compress},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag alone decides: "empty" is created with no bytes, while "gone.qzf" is just a path,
    // leaving its extension to decide.
    const std::string path = c.missing ? scratch.path(c.name) : scratch.Write(c.name, c.bytes);
    EXPECT_EQ(OperationForFile(path), c.expected);
  }
}

}  // namespace
}  // namespace velmora::shell
