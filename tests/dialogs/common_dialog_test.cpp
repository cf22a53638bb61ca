// cCommonDialog against the scripted back end: what it hands the dialogs, what it writes back,
// its colour table and its errors.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/common_dialog.h"
#include "dialogs/scripted_dialogs.h"

using namespace std::string_literals;

namespace velmora::dialogs {

// Reaches the class's private helpers.
class CommonDialogTestPeer {
 public:
  // The helpers are private statics, so the tests for them need no dialog object and no platform.
  // RaiseDialogError is the exception: it is a member, because the error source it builds depends
  // on the platform's program name.
  static std::string TrimAtNull(const std::string& t) { return cCommonDialog::TrimAtNull(t); }
  static std::string FilterPairAt(const std::string& f, std::int32_t i) { return cCommonDialog::FilterPairAt(f, i); }
  static void TextToBytes(ByteArray& b, std::string& t) { cCommonDialog::TextToBytes(b, t); }
  static std::string BytesToText(const ByteArray& b) { return cCommonDialog::BytesToText(b); }
  static std::int32_t DialogErrorNumber(std::int32_t n) { return cCommonDialog::DialogErrorNumber(n); }
  static void RaiseDialogError(const cCommonDialog& d, std::int32_t n) { d.RaiseDialogError(n); }
};

namespace {

using Peer = CommonDialogTestPeer;

class DialogTest : public ::testing::Test {
 protected:
  DialogTest() {
    // Gives each system colour its own nonzero value, so a wrong index or an unloaded table shows:
    // entry 3 is 0x00100303, entry 15 is 0x00100F0F. The dialog member already exists when this
    // loop runs, which works only because cCommonDialog loads its table at first use and not at
    // creation.
    for (int k = 0; k < kCustomColorCount; ++k) {
      platform.system_colors[static_cast<std::size_t>(k)] = 0x00100000 + k * 0x0101;
    }
  }

  // The arguments the main window passes for its buttons.
  static OpenFileNameArgs WindowArgs() {
    OpenFileNameArgs a;
    a.FileMustExist = true;
    a.MultiSelect = false;
    a.ReadOnly = false;
    a.HideReadOnly = true;
    a.Filter = "All Files|*.*";
    a.FilterIndex = 1;
    a.DlgTitle = "Open a file for compression";
    a.Owner = 0x2A0042;
    a.flags = 0;
    return a;
  }

  // Leaves APIReturn 0 and ExtendedError 0x1234 behind, to show what a later call resets.
  void FailOnce() {
    // A scripted refusal with an extended error is the one way used here to leave a nonzero status
    // behind. The helper returns void because ASSERT_EQ can only be used in a void function.
    platform.open_answer = {.confirm = false, .extended_error = 0x1234};
    OpenFileNameArgs a;
    dialog.VBGetOpenFileName(a);
    ASSERT_EQ(dialog.ExtendedError(), 0x1234);
    // Forgets the failing call, so that a test may afterwards expect exactly one recorded open
    // call, or none.
    platform.open_calls.clear();
  }

  // Declared before dialog, which is constructed from it. The dialog works on this very object, so
  // a test can change the answers between calls and read the recorded calls afterwards.
  ScriptedDialogs platform;
  cCommonDialog dialog{platform};
};

// --- Flag words ---------------------------------------------------------------------------

struct FlagsCase {
  const char* name;
  // The bool the method returns is not looked at; the case is judged by the flag word that reached
  // the platform.
  std::function<bool(cCommonDialog&)> call;  // runs one dialog method
  std::uint32_t expected;
};

// The expected word is the bits for the Booleans, ORed with the caller's flags after the hook and
// template bits are masked out. File dialogs lose 0x60, so flags of -1 arrive as 0xFFFFFF9F; the
// colour dialog loses 0x30. As the window calls it, 0x1000 for FileMustExist and 0x4 for
// HideReadOnly give 0x1004.
TEST_F(DialogTest, FlagWordsCombineBooleansWithCallerBitsLessHookAndTemplate) {
  // Turns a function that edits the arguments into a case to run later: each run starts from
  // default arguments, applies the edit and calls the dialog. The edit is captured by value
  // because the parameter is gone by the time the case runs.
  auto open = [](std::function<void(OpenFileNameArgs&)> set) {
    return [set](cCommonDialog& d) {
      OpenFileNameArgs a;
      set(a);
      return d.VBGetOpenFileName(a);
    };
  };
  auto save = [](std::function<void(SaveFileNameArgs&)> set) {
    return [set](cCommonDialog& d) {
      SaveFileNameArgs a;
      set(a);
      return d.VBGetSaveFileName(a);
    };
  };
  auto color = [](std::function<void(ChooseColorArgs&)> set) {
    return [set](cCommonDialog& d) {
      ChooseColorArgs a;
      set(a);
      return d.VBChooseColor(a);
    };
  };
  const FlagsCase cases[] = {
      {"open defaults", open([](auto&) {}), 0x1000},
      {"open as the window calls it", open([](auto& a) { a = WindowArgs(); }), 0x1004},
      {"open every Boolean", open([](auto& a) { a.MultiSelect = a.ReadOnly = a.HideReadOnly = true; }), 0x1205},
      {"open hook and template bits dropped", open([](auto& a) { a.flags = 0x60; }), 0x1000},
      {"open caller's FILEMUSTEXIST survives a false Boolean", open([](auto& a) {
         // FileMustExist is true by default, as the first case shows, so it has to be turned off
         // here for the 0x1000 in the result to come from the caller's flags alone.
         a.FileMustExist = false;
         a.flags = 0x1000;
       }),
       0x1000},
      {"open other caller bits kept", open([](auto& a) {
         a.FileMustExist = false;
         // Of these three bits only 0x20, a hook bit, is dropped: 0x80000 | 0x8 leaves 0x80008.
         a.flags = 0x80000 | 0x20 | 0x8;
       }),
       0x80008},
      {"open all caller bits", open([](auto& a) { a.flags = -1; }), 0xFFFFFF9Fu},
      {"save defaults", save([](auto&) {}), 0x6},
      {"save without overwrite prompt", save([](auto& a) { a.OverWritePrompt = false; }), 0x4},
      {"save caller's prompt bit kept, hook dropped", save([](auto& a) {
         // 0x62 is 0x60, which is masked out, and the prompt bit 0x2. With the 0x4 that a save
         // carries anyway, the word is 0x6 even though the Boolean is false.
         a.OverWritePrompt = false;
         a.flags = 0x62;
       }),
       0x6},
      {"colour defaults", color([](auto&) {}), 0x101},
      {"colour solid only", color([](auto& a) { a.AnyColor = false; }), 0x81},
      {"colour full open and prevent", color([](auto& a) { a.FullOpen = a.DisableFullOpen = true; }), 0x107},
      {"colour hook and template bits dropped", color([](auto& a) { a.flags = 0x30; }), 0x101},
      {"colour caller's solid bit kept", color([](auto& a) { a.flags = 0x80; }), 0x181},
  };
  for (const FlagsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new back end and dialog for each case, in place of the fixture's, so that the call lists
    // hold this case's call and nothing from earlier ones.
    ScriptedDialogs p;
    cCommonDialog d(p);
    c.call(d);
    // Exactly one call in the three lists together also makes the choice below sound: when the
    // open and save lists are empty, color_calls[0] must exist.
    ASSERT_EQ(p.open_calls.size() + p.save_calls.size() + p.color_calls.size(), 1u);
    const std::uint32_t handed = !p.open_calls.empty()   ? p.open_calls[0].Flags
                                 : !p.save_calls.empty() ? p.save_calls[0].Flags
                                                         : p.color_calls[0].Flags;
    EXPECT_EQ(handed, c.expected) << std::hex << handed;
  }
}

// --- Filters ------------------------------------------------------------------------------

TEST_F(DialogTest, FilterIsHandedWithNulSeparatorsAndTwoClosingNuls) {
  // Both the bar and the colon separate, and each becomes a NUL; semicolons inside a pattern and
  // the space before the default pattern stay. The s suffix matters, since a plain literal would
  // end at its first NUL and the closing ones would never be compared.
  const struct {
    std::string caller;
    std::string handed;
  } cases[] = {
      {"All Files|*.*", "All Files\0*.*\0\0"s},
      {"All Files:*.*", "All Files\0*.*\0\0"s},
      {"", "\0\0"s},
      {kDefaultFilter, "All (*.*)\0 *.*\0\0"s},
      {"Text|*.txt;*.md|All:*.*", "Text\0*.txt;*.md\0All\0*.*\0\0"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caller);
    OpenFileNameArgs a;
    a.Filter = c.caller;
    dialog.VBGetOpenFileName(a);
    // The save call gets its own arguments and its own copy of the filter, because a dialog call
    // rewrites the Filter it was given.
    SaveFileNameArgs s;
    s.Filter = c.caller;
    dialog.VBGetSaveFileName(s);
    EXPECT_EQ(platform.open_calls.back().lpstrFilter, c.handed);
    EXPECT_EQ(platform.save_calls.back().lpstrFilter, c.handed);
  }
}

// The index counts pairs from 1, and the result is text, NUL, pattern, without the closing NUL. In
// the two-pair filter, index 2 skips "Text" and "*.txt" and gives "All\0*.*". INT_MIN is there
// because stepping down from it, even by one, would overflow.
TEST(FilterPairAt, PicksTheIndexedPairAndGivesEmptyForBadIndexes) {
  const std::string two = "Text\0*.txt\0All\0*.*\0\0"s;
  const struct {
    std::string filter;
    std::int32_t index;
    std::string expected;
  } cases[] = {
      {two, 1, "Text\0*.txt"s},
      {two, 2, "All\0*.*"s},
      {two, 4, ""},
      {two, 0, ""},
      {two, -1, ""},
      {two, INT_MIN, ""},
      {"", 1, ""},
      {"no separators", 1, ""},
      {"Text\0*.txt"s, 1, "Text\0*.txt"s},  // no closing NUL: the pair runs to the end
      {"Text\0*.txt"s, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index);
    EXPECT_EQ(Peer::FilterPairAt(c.filter, c.index), c.expected);
  }
}

TEST(TrimAtNull, CutsAtTheFirstNul) {
  // The cut drops everything after the first NUL, not just trailing NULs: "ab\0cd\0" gives "ab",
  // and a text that starts with a NUL gives the empty text.
  const struct { std::string in, out; } cases[] = {{"abc", "abc"}, {"ab\0cd\0"s, "ab"}, {"\0x"s, ""}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(Peer::TrimAtNull(c.in), c.out);
}

// --- The open and save records ------------------------------------------------------------

TEST_F(DialogTest, OpenRecordCarriesTheArguments) {
  OpenFileNameArgs a = WindowArgs();
  a.Filename = "start.txt";
  a.InitDir = "/home/user";
  a.DefaultExt = "qzf";
  dialog.VBGetOpenFileName(a);

  ASSERT_EQ(platform.open_calls.size(), 1u);
  const OpenFileNameRecord& r = platform.open_calls[0];
  // The size of the 32-bit OPENFILENAME structure. It is a fixed number, not the sizeof of this
  // record, whose members are laid out differently.
  EXPECT_EQ(r.lStructSize, 76u);
  EXPECT_EQ(r.hwndOwner, 0x2A0042);
  EXPECT_EQ(r.nFilterIndex, 1u);
  EXPECT_EQ(r.nMaxFile, kFileBufferChars);
  // "start.txt" is 9 characters, so the NULs fill the buffer to exactly nMaxFile. The dialog
  // writes its answer into this buffer, so its length and nMaxFile have to agree.
  EXPECT_EQ(r.lpstrFile, "start.txt" + std::string(kFileBufferChars - 9, '\0'));
  EXPECT_EQ(r.nMaxFileTitle, kFileBufferChars);
  EXPECT_EQ(r.lpstrFileTitle, std::string(kFileBufferChars, '\0'));
  EXPECT_EQ(r.lpstrInitialDir, "/home/user");
  EXPECT_EQ(r.lpstrTitle, "Open a file for compression");
  EXPECT_EQ(r.lpstrDefExt, "qzf");
  EXPECT_FALSE(r.lpstrCustomFilter);
  EXPECT_EQ(r.lpfnHook, 0u);
  EXPECT_EQ(r.lpTemplateName, 0u);
}

TEST_F(DialogTest, EmptyTextsLeaveTheirMembersNullAndNoOwnerIsZero) {
  for (std::int32_t owner : {kNoOwner, 0}) {
    SaveFileNameArgs a;
    a.Owner = owner;
    dialog.VBGetSaveFileName(a);
    // Taken anew after each call, since recording another call may move the elements and leave an
    // older reference dangling.
    const OpenFileNameRecord& r = platform.save_calls.back();
    EXPECT_EQ(r.hwndOwner, 0) << owner;
    EXPECT_FALSE(r.lpstrInitialDir);
    EXPECT_FALSE(r.lpstrTitle);
    EXPECT_FALSE(r.lpstrDefExt);
  }
}

// --- Confirmed and cancelled file dialogs -------------------------------------------------

TEST_F(DialogTest, ConfirmedOpenWritesEverythingBack) {
  // Leaves APIReturn 0 and an extended error behind, so the 1 and 0 checked at the end must have
  // been set by the confirmed call itself.
  FailOnce();
  platform.open_answer = {.confirm = true, .path = "/data/README", .title = "README"};
  OpenFileNameArgs a = WindowArgs();
  a.Filename = "/a/much/longer/name/typed/before.txt";  // the result must not keep its tail

  ASSERT_TRUE(dialog.VBGetOpenFileName(a));
  EXPECT_EQ(a.Filename, "/data/README");
  EXPECT_EQ(a.FileTitle, "README");
  EXPECT_EQ(a.FilterIndex, 1);
  // Only the chosen pair comes back, with a NUL between its halves, and not the bar-separated list
  // that was passed in.
  EXPECT_EQ(a.Filter, "All Files\0*.*"s);
  // The caller's flags went in as 0. What comes back is the record's whole word, including the
  // bits made from the Booleans.
  EXPECT_EQ(a.flags, 0x1004);
  EXPECT_FALSE(a.ReadOnly);
  EXPECT_EQ(dialog.APIReturn(), 1);
  EXPECT_EQ(dialog.ExtendedError(), 0);
}

TEST_F(DialogTest, ConfirmedSaveWritesTheChosenFilterAndFlags) {
  platform.save_answer = {
      .confirm = true, .path = "/out/b.qzf", .title = "b.qzf", .set_flags = 0x400, .filter_index = 2};
  SaveFileNameArgs a;
  a.Filename = "b";
  a.Filter = "Text|*.txt|Containers|*.qzf";
  ASSERT_TRUE(dialog.VBGetSaveFileName(a));
  EXPECT_EQ(a.Filename, "/out/b.qzf");
  EXPECT_EQ(a.FileTitle, "b.qzf");
  EXPECT_EQ(a.FilterIndex, 2);
  EXPECT_EQ(a.Filter, "Containers\0*.qzf"s);
  // The default save word 0x6 was handed over and the script added 0x400, so the word written back
  // is 0x406.
  EXPECT_EQ(a.flags, 0x406);
  EXPECT_EQ(dialog.APIReturn(), 1);
}

TEST_F(DialogTest, ReadOnlyIsOnlyEverTurnedOnByTheDialog) {
  // The result is the passed value ORed with the record's read-only bit. In the second case the
  // dialog clears the bit, yet ReadOnly stays true because it was passed as true.
  const struct {
    const char* name;
    bool passed;
    std::uint32_t set, clear;
    bool expected;
  } cases[] = {
      {"user ticks the box", false, OFN_READONLY, 0, true},
      {"user clears the box", true, 0, OFN_READONLY, true},
      {"box left cleared", false, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform.open_answer = {.confirm = true, .path = "/f", .set_flags = c.set, .clear_flags = c.clear};
    OpenFileNameArgs a;
    a.ReadOnly = c.passed;
    ASSERT_TRUE(dialog.VBGetOpenFileName(a));
    EXPECT_EQ(a.ReadOnly, c.expected);
  }
}

TEST_F(DialogTest, SeveralChosenFilesGiveTheTextUpToTheFirstNul) {
  // With several files chosen, the buffer holds the folder and then each name, separated by NULs.
  // The cut at the first NUL therefore gives the folder alone, and the names do not reach the
  // caller.
  platform.open_answer = {.confirm = true, .path = "/data\0a.txt\0b.txt\0"s, .title = "a.txt"};
  OpenFileNameArgs a;
  a.MultiSelect = true;
  ASSERT_TRUE(dialog.VBGetOpenFileName(a));
  EXPECT_EQ(a.Filename, "/data");
}

TEST_F(DialogTest, NoChoiceClearsTheResultsAndStoresTheExtendedError) {
  // An extended error of 0 means the user cancelled, any other value that the dialog failed; both
  // clear the results alike. FilterIndex differs by method, -1 after open and 0 after save. The
  // order of the cases matters too: the cancelled save comes after 0x3002 and must replace it with
  // 0.
  const struct {
    const char* name;
    bool save;
    std::int32_t extended_error;
    std::int32_t filter_index;
  } cases[] = {
      {"open cancelled", false, 0, -1},
      {"open failed", false, 0x3002, -1},
      {"save cancelled", true, 0, 0},
      {"save failed", true, 0x0002, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScriptedDialogs::FileAnswer answer{.confirm = false, .extended_error = c.extended_error};
    bool result = true;
    std::string filename = "given", title = "given", filter = "All|*.*";
    std::int32_t index = 1, flags = 0x8;
    if (c.save) {
      platform.save_answer = answer;
      SaveFileNameArgs a{
          .Filename = filename, .FileTitle = title, .Filter = filter, .FilterIndex = index, .flags = flags};
      result = dialog.VBGetSaveFileName(a);
      // The two argument types are separate structs, so their results are copied into shared
      // locals and one set of checks serves both.
      filename = a.Filename, title = a.FileTitle, filter = a.Filter;
      index = a.FilterIndex, flags = a.flags;
    } else {
      platform.open_answer = answer;
      OpenFileNameArgs a{
          .Filename = filename, .FileTitle = title, .Filter = filter, .FilterIndex = index, .flags = flags};
      result = dialog.VBGetOpenFileName(a);
      filename = a.Filename, title = a.FileTitle, filter = a.Filter;
      index = a.FilterIndex, flags = a.flags;
    }
    EXPECT_FALSE(result);
    EXPECT_EQ(filename, "");
    EXPECT_EQ(title, "");
    EXPECT_EQ(filter, "");
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(index, c.filter_index);
    EXPECT_EQ(dialog.APIReturn(), 0);
    EXPECT_EQ(dialog.ExtendedError(), c.extended_error);
  }
}

// --- The file buffer's limit --------------------------------------------------------------

// Windows' wide dialogs count a path in UTF-16 units: one a character, two beyond U+FFFF.
TEST(PlatformLengthTest, Utf16UnitsOfUtf8Text) {
  const struct {
    const char* text;
    std::size_t units;
  } cases[] = {
      {"", 0},
      {"report.txt", 10},
      {"\xCE\xB1\xCE\xB2", 2},          // Greek: two bytes a character
      {"\xD0\xB6.txt", 5},              // Cyrillic
      {"\xE6\x96\x87\xE6\x9B\xB8", 2},  // CJK: three bytes a character
      {"\xF0\x9F\x98\x80", 2},          // beyond U+FFFF: a surrogate pair
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Utf16Length(c.text), c.units);
#ifdef _WIN32
    EXPECT_EQ(PlatformLength(c.text), c.units);
#else
    // Away from Windows the length counts bytes, so the two Greek letters measure 4 here but 2 in
    // UTF-16 units, and the Cyrillic name 6 against 5.
    EXPECT_EQ(PlatformLength(c.text), std::string_view(c.text).size());
#endif
  }
}

TEST_F(DialogTest, ANameOfExactlyTheBufferSizeIsHandedWithoutPadding) {
  // The limit is inclusive for input: a name that fills the buffer is accepted although no room is
  // left for a closing NUL. One character more raises error 5, as the next test shows.
  const std::string longest(kFileBufferChars, 'n');
  OpenFileNameArgs a;
  a.Filename = longest;
  dialog.VBGetOpenFileName(a);
  ASSERT_EQ(platform.open_calls.size(), 1u);
  EXPECT_EQ(platform.open_calls[0].lpstrFile, longest);
}

TEST_F(DialogTest, ATooLongNameOrTitleRaisesError5BeforeAnyDialog) {
  const std::string too_long(kFileBufferChars + 1, 'n');
  const struct {
    const char* name;
    bool save;
    bool long_title;
  } cases[] = {
      {"open, name", false, false},
      {"open, title", false, true},
      {"save, name", true, false},
      {"save, title", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailOnce();
    // Only one of the two texts is too long in each case, so the name check and the title check
    // are each proved on their own.
    const std::string name = c.long_title ? "short" : too_long;
    const std::string title = c.long_title ? too_long : "";
    OpenFileNameArgs open{.Filename = name, .FileTitle = title, .FilterIndex = 3, .flags = 8};
    SaveFileNameArgs save{.Filename = name, .FileTitle = title, .FilterIndex = 3, .flags = 8};
    try {
      c.save ? dialog.VBGetSaveFileName(save) : dialog.VBGetOpenFileName(open);
      ADD_FAILURE() << "no error raised";
    } catch (const DialogError& e) {
      EXPECT_EQ(e.number(), 5);
      // The source is the platform's program name followed by ".VBError"; "scripted" is the name
      // the scripted back end gives when a test sets none.
      EXPECT_EQ(e.source(), "scripted.VBError");
      EXPECT_EQ(e.description(), "Invalid procedure call or argument");
    }
    EXPECT_TRUE(platform.open_calls.empty());
    EXPECT_TRUE(platform.save_calls.empty());
    EXPECT_EQ(dialog.APIReturn(), 0);
    // FailOnce left 0x1234 here, so a 0 shows that the status is reset before the lengths are
    // checked. The arguments, in contrast, must be left exactly as they were passed.
    EXPECT_EQ(dialog.ExtendedError(), 0);
    const auto& f = c.save ? save.Filename : open.Filename;
    const auto& t = c.save ? save.FileTitle : open.FileTitle;
    EXPECT_EQ(f, name);
    EXPECT_EQ(t, title);
    EXPECT_EQ(c.save ? save.FilterIndex : open.FilterIndex, 3);
    EXPECT_EQ(c.save ? save.flags : open.flags, 8);
    EXPECT_EQ(c.save ? save.Filter : open.Filter, kDefaultFilter);
  }
}

TEST_F(DialogTest, BufferResultsAreWhatThePlatformReported) {
  // A result needs room for its closing NUL, so the longest path that fits is one character
  // shorter than the buffer. This is stricter than for the name passed in, which may fill the
  // whole buffer.
  const std::string longest(kFileBufferChars - 1, 'p');
  const std::string unended(kFileBufferChars, 'p');
  const struct {
    const char* name;
    ScriptedDialogs::FileAnswer answer;
    bool result;
    std::int32_t api_return;
    std::int32_t extended_error;
    std::string filename;
  } cases[] = {
      {"longest path that fits", {.confirm = true, .path = longest}, true, 1, 0, longest},
      {"one more: the platform fails, its NUL has no room",
       {.confirm = true, .path = unended},
       false,
       0,
       FNERR_BUFFERTOOSMALL,
       ""},
      {"the path fits, its title does not: the platform fails",
       {.confirm = true, .path = "/short", .title = unended},
       false,
       0,
       FNERR_BUFFERTOOSMALL,
       ""},
      // The class does not second-guess a confirmed dialog: the buffer up to its first NUL,
      // here all of it.
      {"the platform confirms an unended buffer", {.raw_file_buffer = unended}, true, 1, 0, unended},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailOnce();  // ExtendedError 0x1234 left behind: each call must set its own
    // The same answer goes to both methods, since they must treat the buffer alike. They differ
    // only in the FilterIndex left after a failure, -1 for open and 0 for save.
    platform.open_answer = c.answer;
    platform.save_answer = c.answer;
    OpenFileNameArgs open;
    EXPECT_EQ(dialog.VBGetOpenFileName(open), c.result);
    EXPECT_EQ(dialog.APIReturn(), c.api_return);
    EXPECT_EQ(dialog.ExtendedError(), c.extended_error);
    EXPECT_EQ(open.Filename, c.filename);
    EXPECT_EQ(open.FilterIndex, c.result ? 1 : -1);

    SaveFileNameArgs save;
    EXPECT_EQ(dialog.VBGetSaveFileName(save), c.result);
    EXPECT_EQ(dialog.APIReturn(), c.api_return);
    EXPECT_EQ(dialog.ExtendedError(), c.extended_error);
    EXPECT_EQ(save.Filename, c.filename);
    EXPECT_EQ(save.FilterIndex, c.result ? 1 : 0);
  }
}

// --- File titles --------------------------------------------------------------------------

TEST_F(DialogTest, FileTitleGivesThePlatformsTitleOrEmptyAndLeavesTheStatusAlone) {
  FailOnce();
  platform.title_answer = {0, "report.txt"};
  EXPECT_EQ(dialog.VBGetFileTitle("/data/report.txt"), "report.txt");
  ASSERT_EQ(platform.title_calls.size(), 1u);
  EXPECT_EQ(platform.title_calls[0], "/data/report.txt");

  // Any text that comes with a failing code is ignored, so the caller gets an empty title and not
  // an error.
  platform.title_answer = {-1, "ignored"};
  EXPECT_EQ(dialog.VBGetFileTitle("/"), "");
  platform.title_answer = {0, std::string(kFileBufferChars, 't')};  // does not fit: failure
  EXPECT_EQ(dialog.VBGetFileTitle("/x"), "");
  // Still the value FailOnce stored: neither the title that succeeded nor the two that failed
  // touched the status.
  EXPECT_EQ(dialog.ExtendedError(), 0x1234);
}

// --- Colours ------------------------------------------------------------------------------

TEST_F(DialogTest, ConfirmedColourIsWrittenBackAndTheTableHandedIsTheSystemColours) {
  platform.color_answer = {.confirm = true, .color = 0x00FF8040};
  ChooseColorArgs a{.Color = 0x00123456, .Owner = 77};
  ASSERT_TRUE(dialog.VBChooseColor(a));
  EXPECT_EQ(a.Color, 0x00FF8040);
  EXPECT_EQ(dialog.APIReturn(), 1);

  ASSERT_EQ(platform.color_calls.size(), 1u);
  const ChooseColorRecord& r = platform.color_calls[0];
  // The size of the 32-bit CHOOSECOLOR structure, nine members of four bytes.
  EXPECT_EQ(r.lStructSize, 36u);
  EXPECT_EQ(r.hwndOwner, 77);
  EXPECT_EQ(r.rgbResult, 0x00123456);
  EXPECT_EQ(platform.color_tables_handed[0], platform.system_colors);
}

TEST_F(DialogTest, CancelledColourGivesMinusOneAndAConfirmedOneKeepsTheOldExtendedError) {
  platform.color_answer = {.confirm = false, .extended_error = 0x000C};
  ChooseColorArgs a{.Color = 0x00123456};
  EXPECT_FALSE(dialog.VBChooseColor(a));
  EXPECT_EQ(a.Color, -1);
  EXPECT_EQ(dialog.APIReturn(), 0);
  EXPECT_EQ(dialog.ExtendedError(), 0x000C);

  platform.color_answer = {.confirm = true, .color = 0x0000FF00};
  ChooseColorArgs b;
  ASSERT_TRUE(dialog.VBChooseColor(b));
  EXPECT_EQ(dialog.APIReturn(), 1);
  // Unlike the file dialogs, which set the extended error to 0 on success, a confirmed colour
  // leaves the value from the cancelled call before it. Code that reads ExtendedError after a
  // colour dialog must look at the result first.
  EXPECT_EQ(dialog.ExtendedError(), 0x000C);
}

TEST_F(DialogTest, CustomColoursTheDialogWritesAreKeptAndNotReloaded) {
  ColorTable chosen{};
  chosen[4] = 0x00ABCDEF;
  // The dialog is cancelled and still its table is kept: cCommonDialog takes whatever the platform
  // wrote, whether or not a colour was confirmed.
  platform.color_answer = {.confirm = false, .custom_colors = chosen};
  ChooseColorArgs a;
  dialog.VBChooseColor(a);
  EXPECT_EQ(dialog.CustomColor(4), 0x00ABCDEF);
  // Zero comes from the table the dialog wrote; the system colour for this entry would be
  // 0x00100000.
  EXPECT_EQ(dialog.CustomColor(0), 0);

  platform.color_answer = {.confirm = true};
  dialog.VBChooseColor(a);
  EXPECT_EQ(platform.color_tables_handed[1], chosen);
  // One load asks for each of the 16 colours once. A reload before the second dialog would have
  // doubled the count.
  EXPECT_EQ(platform.system_color_calls, kCustomColorCount);
}

TEST_F(DialogTest, CustomColorLoadsTheSystemColoursOnceAndChecksItsIndex) {
  EXPECT_EQ(platform.system_color_calls, 0);  // nothing is loaded at creation
  const struct {
    std::int16_t index;
    ColorValue expected;
  } reads[] = {
      {0, platform.system_colors[0]}, {15, platform.system_colors[15]}, {16, -1}, {-1, -1}, {INT16_MIN, -1},
  };
  for (const auto& r : reads) EXPECT_EQ(dialog.CustomColor(r.index), r.expected) << r.index;

  dialog.CustomColor(3, 0x00010203);
  // Writes outside 0 to 15 are ignored without an error. The loop below reads the whole table to
  // show that they changed no other entry, whereas a read outside the range gives -1.
  dialog.CustomColor(16, 0x00FFFFFF);
  dialog.CustomColor(-1, 0x00FFFFFF);
  for (int k = 0; k < kCustomColorCount; ++k) {
    EXPECT_EQ(dialog.CustomColor(static_cast<std::int16_t>(k)),
              k == 3 ? 0x00010203 : platform.system_colors[static_cast<std::size_t>(k)])
        << k;
  }
  EXPECT_EQ(platform.system_color_calls, kCustomColorCount);
}

TEST_F(DialogTest, WritingOutOfRangeStillLoadsTheSystemColours) {
  dialog.CustomColor(20, 0x00FFFFFF);
  EXPECT_EQ(platform.system_color_calls, kCustomColorCount);
  platform.system_colors.fill(0);  // a reload would now show
  // Written out as a number, 0x00100707, because the platform's own table has just been zeroed and
  // can no longer supply the expected value.
  EXPECT_EQ(dialog.CustomColor(7), 0x00100000 + 7 * 0x0101);
}

// --- Byte arrays --------------------------------------------------------------------------

TEST(TextToBytes, FillsAnEmptyArrayWholeAndAGivenOneToItsSize) {
  // An empty array takes the size of the text, while one with a size keeps it. Padding changes
  // both sides: "ab" into four bytes makes the caller's text "ab\0\0". Cutting changes only the
  // array: "abcd" into two bytes stores "ab" and leaves the text whole.
  const struct {
    const char* name;
    ByteArray bytes;
    std::string text;
    ByteArray bytes_after;
    std::string text_after;
  } cases[] = {
      {"empty array takes the text", {}, "ab", {'a', 'b'}, "ab"},
      {"empty array, empty text", {}, "", {}, ""},
      {"short text is padded, caller sees it", {9, 9, 9, 9}, "ab", {'a', 'b', 0, 0}, "ab\0\0"s},
      {"long text is cut to the array", {9, 9}, "abcd", {'a', 'b'}, "abcd"},
      {"UTF-8 crosses unchanged", {}, "\xC3\xA9", {0xC3, 0xA9}, "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteArray bytes = c.bytes;
    std::string text = c.text;
    Peer::TextToBytes(bytes, text);
    EXPECT_EQ(bytes, c.bytes_after);
    EXPECT_EQ(text, c.text_after);
    // Reading back gives every byte of the array, padding NULs included. The substr is for the cut
    // case, where "abcd" must be compared as "ab".
    EXPECT_EQ(Peer::BytesToText(bytes), c.text_after.substr(0, bytes.size()));
  }
}

// --- Errors -------------------------------------------------------------------------------

TEST_F(DialogTest, RaisedErrorsCarryNumberSourceAndDescription) {
  platform.program_name = "velmora";
  // Numbers up to 1000, negative ones included, are raised unchanged with a Visual Basic
  // description. From 1001 on they get the object error bits, the other source and no description:
  // 1001 is 0x3E9, so it becomes 0x800403E9.
  const struct {
    std::int32_t raised;
    std::int32_t number;
    const char* source;
    const char* description;
  } cases[] = {
      {5, 5, "velmora.VBError", "Invalid procedure call or argument"},
      {53, 53, "velmora.VBError", "File not found"},
      {1000, 1000, "velmora.VBError", "Application-defined or object-defined error"},
      {-7, -7, "velmora.VBError", "Application-defined or object-defined error"},
      {1001, static_cast<std::int32_t>(0x800403E9u), "velmora.CommonDialog", ""},
      {0x3003, static_cast<std::int32_t>(0x80043003u), "velmora.CommonDialog", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raised);
    try {
      Peer::RaiseDialogError(dialog, c.raised);
      ADD_FAILURE() << "nothing raised";
    } catch (const DialogError& e) {
      EXPECT_EQ(e.number(), c.number);
      EXPECT_EQ(e.source(), c.source);
      EXPECT_EQ(e.description(), c.description);
    }
  }
}

TEST(DialogErrorNumber, SetsTheObjectErrorBits) {
  // The bits are ORed in, not added: -1 already has them all and stays 0xFFFFFFFF, where a sum
  // would wrap to 0x8003FFFF. The results are compared as unsigned because these values are
  // negative in an int32_t.
  const struct {
    std::int32_t in;
    std::uint32_t out;
  } cases[] = {{0, 0x80040000u}, {1, 0x80040001u}, {0x3003, 0x80043003u}, {-1, 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(Peer::DialogErrorNumber(c.in)), c.out) << c.in;
  }
}

}  // namespace
}  // namespace velmora::dialogs
