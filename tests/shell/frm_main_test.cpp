// The main window offscreen: its layout as the user sees it, and both handlers driven through
// the scripted dialogs with real files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFont>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <random>

#include "../core/scratch.h"
#include "dialogs/scripted_dialogs.h"
#include "shell/frm_main_layout.h"
#include "shell/qt/frm_main.h"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;
using dialogs::ScriptedDialogs;

// Drives a real FrmMain with its file dialog scripted and its report boxes collected as text, so a
// whole operation runs without a person answering. A test sets the dialog's next answer, calls a
// click handler or hands over files, then checks the box texts, the recorded dialog calls and the
// scratch folder. Click handlers return when their operation is over; files from OpenFiles start
// later from the event loop and must be waited for. Anything that has to happen in the middle of
// an operation is therefore run by a timer.
class FrmMainTest : public ::testing::Test {
 protected:
  // The presenter is set before anything can report, since a real message box would wait for a
  // click that never comes. Tests may later override the thread count.
  FrmMainTest() : window(dialogs) {
    window.setMessagePresenter([this](const QString& text) { boxes.push_back(text.toStdString()); });
    window.setThreads(2);
    window.Form_Load();
    window.show();
  }

  // Sets what the dialog answers from now on, not just once: the choice stands until a test
  // changes it. It leaves extended_error alone.
  void Choose(const std::string& path) {
    dialogs.open_answer.confirm = true;
    dialogs.open_answer.path = path;
    dialogs.open_answer.title = fs::path(path).filename().string();
  }

  // Declared before the window because members are constructed in declaration order and the
  // window's constructor receives it.
  ScriptedDialogs dialogs;
  FrmMain window;
  // The report texts, oldest first. Tests that look at several operations clear it in between or
  // count on.
  std::vector<std::string> boxes;
  testing::Scratch scratch;
};

TEST_F(FrmMainTest, LayoutCaptionsAndFonts) {
  EXPECT_EQ(window.windowTitle().toStdString(), "Velmora Compression Support Utility");
  EXPECT_EQ(window.size(), QSize(378, 102));
  // Equal limits leave the window no other size to take.
  EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "the user cannot resize it";
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);

  struct Control {
    QWidget* widget;
    QString caption;
    QRect geometry;
  };
  // The label's rectangle ends at 72 + 33 = 105, three pixels below the window's height of 102,
  // and is checked as it stands.
  const Control controls[] = {
      {window.CmdCompress, window.CmdCompress->text(), QRect(16, 16, 145, 33)},
      {window.CmdSave, window.CmdSave->text(), QRect(216, 16, 145, 33)},
      {window.Label2, window.Label2->text(), QRect(16, 72, 345, 33)},
  };
  // On Linux the notice names the library the program really needs (on Windows it is the DLL).
  const char* captions[] = {"Compress a File", "Decompress a File", "This utility requires the zlib library."};
  for (std::size_t i = 0; i < std::size(controls); ++i) {
    SCOPED_TRACE(captions[i]);
    EXPECT_EQ(controls[i].caption.toStdString(), captions[i]);
    EXPECT_EQ(controls[i].widget->geometry(), controls[i].geometry);
    const QFont font = controls[i].widget->font();
    // QFont gives back the family that was asked for, even when it is not installed, so this holds
    // on a machine without Tahoma.
    EXPECT_EQ(font.family().toStdString(), "Tahoma");
    EXPECT_DOUBLE_EQ(font.pointSizeF(), 8.25);
    EXPECT_EQ(font.weight(), QFont::Normal);
    EXPECT_FALSE(font.italic() || font.underline() || font.strikeOut());
    // Where Tahoma is missing another face stands in, at the same size.
    EXPECT_FALSE(QFontInfo(font).family().isEmpty());
  }
  EXPECT_EQ(window.font().family().toStdString(), "Verdana");
  // The mask drops the vertical bits, which would otherwise make the comparison fail.
  EXPECT_EQ(window.Label2->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

  // With both properties off, QPushButton's default-button handling does not turn Enter into a
  // click; the test of the Enter key below covers that behaviour separately.
  EXPECT_FALSE(window.CmdCompress->isDefault() || window.CmdCompress->autoDefault());
  EXPECT_FALSE(window.CmdSave->isDefault() || window.CmdSave->autoDefault());
  EXPECT_EQ(window.Label2->focusPolicy(), Qt::NoFocus);

  const QList<QSize> sizes = window.windowIcon().availableSizes();
  for (int size : {16, 24, 32, 48}) EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
}

TEST_F(FrmMainTest, FocusStartsOnCompressAndTabMovesToDecompress) {
  window.activateWindow();
  // Activation and focus arrive as events, so they have to be processed before the focus widget is
  // read.
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), window.CmdCompress);
  EXPECT_EQ(window.CmdCompress->nextInFocusChain(), window.CmdSave);
}

TEST_F(FrmMainTest, CancellingTheDialogStartsNothingAndShowsNothing) {
  const std::string source = scratch.Write("kept.txt", "kept");
  dialogs.open_answer.confirm = false;
  window.CmdCompress_Click();
  window.CmdSave_Click();
  EXPECT_TRUE(boxes.empty());
  // The one entry is kept.txt itself: neither handler wrote an output or removed the source.
  EXPECT_EQ(scratch.Snapshot().size(), 1u);
  EXPECT_TRUE(window.isVisible());
}

TEST_F(FrmMainTest, EachClickHandsTheDialogItsArguments) {
  dialogs.open_answer.confirm = false;
  window.CmdCompress_Click();
  // The second of four calls is confirmed and really compresses first.txt. The third then shows
  // whether its name or title leaked into the next dialog.
  Choose(scratch.Write("first.txt", "first"));
  window.CmdCompress_Click();  // a confirmed choice must not carry over
  dialogs.open_answer.confirm = false;
  window.CmdCompress_Click();
  window.CmdSave_Click();

  ASSERT_EQ(dialogs.open_calls.size(), 4u);
  for (std::size_t i = 0; i < dialogs.open_calls.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& record = dialogs.open_calls[i];
    EXPECT_EQ(record.Flags, 0x1004u);
    // The length is given because the text contains NULs, at which a plain literal would end: 9 +
    // 1 + 3 + 2 = 15 characters.
    EXPECT_EQ(record.lpstrFilter, std::string("All Files\0*.*\0\0", 15));
    EXPECT_EQ(record.nFilterIndex, 1u);
    // Finding no character other than NUL accepts both an empty string and a buffer filled with
    // NULs. For the third call it also proves that first.txt was forgotten.
    EXPECT_EQ(record.lpstrFile.find_first_not_of('\0'), std::string::npos) << "the name starts empty";
    EXPECT_FALSE(record.lpstrInitialDir.has_value());
    EXPECT_FALSE(record.lpstrDefExt.has_value());
    // The record holds a 32-bit owner, so the window's id is narrowed the same way before
    // comparing.
    EXPECT_EQ(record.hwndOwner, static_cast<std::int32_t>(window.winId()));
  }
  EXPECT_EQ(dialogs.open_calls[0].lpstrTitle.value_or(""), "Open a file for compression");
  // Index 3 is the single CmdSave_Click; the three before it came from CmdCompress_Click.
  EXPECT_EQ(dialogs.open_calls[3].lpstrTitle.value_or(""), "Open a file for decompression");
}

TEST_F(FrmMainTest, AChosenFileIsCompressedThenRestoredAndReported) {
  const std::string data = testing::TextBytes(3000);
  const std::string source = scratch.Write("report.txt", data);
  Choose(source);
  window.CmdCompress_Click();
  ASSERT_EQ(boxes.size(), 1u);
  // Only the start and the end of the report are fixed. The compressed size and the percentage
  // between them depend on the compression library, so they are not spelled out.
  EXPECT_EQ(boxes[0].rfind("File compressed from 3000 bytes to ", 0), 0u) << boxes[0];
  EXPECT_TRUE(boxes[0].ends_with("%\n\nWritten: " + scratch.path("report.qzf") +
                                 "\nThe original, report.txt, was replaced by this container."))
      << boxes[0];
  // Compression replaces the file: the source goes and the container takes its name with the
  // extension changed to qzf.
  EXPECT_FALSE(fs::exists(source));
  ASSERT_TRUE(fs::exists(scratch.path("report.qzf")));

  Choose(scratch.path("report.qzf"));
  window.CmdSave_Click();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].rfind("File decompressed from ", 0), 0u) << boxes[1];
  EXPECT_TRUE(boxes[1].ends_with("to its original size of 3000 bytes.\n\nWritten: " + source +
                                 "\nThe container, report.qzf, was replaced by this file."))
      << boxes[1];
  // The round trip must give back the same bytes under the original name, although the container's
  // own name no longer shows the txt extension.
  EXPECT_EQ(testing::Scratch::Read(source), data);
  EXPECT_FALSE(fs::exists(scratch.path("report.qzf")));
}

// Waits until the files given from outside are done.
void WaitForFiles(const FrmMain& window) {
  while (window.filesPending()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

TEST_F(FrmMainTest, FilesFromOutsideRunWithoutTheDialogAndTogetherEndInOneSummary) {
  const std::string data = testing::TextBytes(2000);
  Choose(scratch.Write("made.txt", data));
  // This click opens the dialog once, which is why the count checked further down is 1 and not 0.
  window.CmdCompress_Click();  // a container to restore
  boxes.clear();
  const std::string plain = scratch.Write("notes.md", "notes, notes, notes, notes");
  const std::string junk = scratch.Write("junk.qzf", "not a container at all");

  // One file alone: its own report box, as a click gives.
  window.OpenFiles({scratch.path("made.qzf")});
  EXPECT_TRUE(window.filesPending()) << "they start from the event loop";
  WaitForFiles(window);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("File decompressed from ", 0), 0u) << boxes[0];
  EXPECT_TRUE(boxes[0].ends_with("Written: " + scratch.path("made.txt") +
                                 "\nThe container, made.qzf, was replaced by this file."))
      << boxes[0];

  // Files given together: one box at the end, the files not done first.
  window.OpenFiles({plain, junk, scratch.path("missing.txt")});
  WaitForFiles(window);
  EXPECT_TRUE(dialogs.open_calls.size() == 1) << "a file from outside opened the dialog";
  ASSERT_EQ(boxes.size(), 2u);
  // The summary counts the payload without the container's 11-byte header, so the header is taken
  // off the file size.
  const std::string notes_payload = std::to_string(fs::file_size(scratch.path("notes.qzf")) - 11);
  // The prefix stops after the colon because the reason that follows is not fixed by this test.
  // The two failures keep the order in which the files were given.
  EXPECT_EQ(boxes[1].rfind(junk + "\nThis file is not a compressed container.\n\n" + scratch.path("missing.txt") +
                               "\nNot compressed; every file was left as it was: ",
                           0),
            0u)
      << boxes[1];
  // The 26 bytes are four times "notes" and three times a comma with a space: 20 + 6.
  EXPECT_TRUE(boxes[1].ends_with("\n\n1 file compressed, from 26 bytes to " + notes_payload +
                                 " bytes; the original was replaced by its container."))
      << boxes[1];
  EXPECT_EQ(testing::Scratch::Read(scratch.path("made.txt")), data);
  EXPECT_EQ(testing::Scratch::Read(junk), "not a container at all");
  // notes.md is gone, replaced by its container, and the missing file left nothing behind.
  EXPECT_EQ(scratch.Snapshot().size(), 3u);  // made.txt, notes.qzf, junk.qzf
}

// The real question box in a batch: Yes, No and the "to all" answers while more files remain,
// Yes and No for the last.
TEST_F(FrmMainTest, TheReplaceQuestionInABatchOffersYesToAllAndNoToAll) {
  std::vector<std::string> sources;
  for (const char* name : {"a", "b", "c"}) {
    sources.push_back(scratch.Write(std::string(name) + ".txt", std::string("new text of ") + name));
    // Each existing container records the extension txt, so it stands where the container of the
    // matching source would go and brings up the question.
    scratch.Write(std::string(name) + ".qzf", std::string("KRVMtxt\x05\x00\x00\x00", 11) + "older");
  }
  std::vector<QMessageBox::StandardButtons> offered;
  QTimer poll;
  // The box runs its own event loop while it waits for an answer, so a timer still fires and can
  // press the buttons from inside it.
  QObject::connect(&poll, &QTimer::timeout, &window, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Other modal widgets, such as a progress dialog, fail the cast and are passed over until a
    // visible question box appears.
    if (box == nullptr || !box->isVisible()) return;
    // Recorded before the click, so the size is 1 while the first question is being answered.
    offered.push_back(box->standardButtons());
    // No for the first, then Yes to all: the third is not asked about.
    box->button(offered.size() == 1 ? QMessageBox::No : QMessageBox::YesToAll)->click();
  });
  poll.start(10);
  window.OpenFiles(sources);
  WaitForFiles(window);
  poll.stop();
  const auto all = QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll | QMessageBox::NoToAll;
  // Two entries for three files: b is still asked about with all four buttons because c remains,
  // and its Yes to all then covers c.
  EXPECT_EQ(offered, (std::vector<QMessageBox::StandardButtons>{all, all}));
  EXPECT_EQ(testing::Scratch::Read(sources[0]), "new text of a");
  EXPECT_FALSE(fs::exists(sources[1]) || fs::exists(sources[2]));
  ASSERT_EQ(boxes.size(), 1u);
  // Each source is 13 bytes, so b and c make 26. The 22 taken off the container sizes is two
  // headers of 11 bytes.
  EXPECT_TRUE(boxes[0].ends_with(
      "2 files compressed, from 26 bytes to " +
      std::to_string(fs::file_size(scratch.path("b.qzf")) + fs::file_size(scratch.path("c.qzf")) - 22) +
      " bytes; each original was replaced by its container.\n"
      "1 file was left as it was, as you answered."))
      << boxes[0];
}

TEST_F(FrmMainTest, DroppedFilesAreCompressedAndOtherDragsRefused) {
  const std::string first = scratch.Write("first.txt", "first file");
  const std::string second = scratch.Write("second.txt", "second file");
  // Sends the enter event and, if the window accepts it, the drop, then waits for the files. It
  // returns whether both were accepted; a refused enter gets no drop, as in a real drag.
  const auto drag = [&](const QList<QUrl>& urls, const QString& text) {
    QMimeData data;
    if (!urls.isEmpty()) data.setUrls(urls);
    if (!text.isEmpty()) data.setText(text);
    const QPoint at(window.width() / 2, window.height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    if (!enter.isAccepted()) return false;
    // The drag offers both copy and move, so the window has to pick copy itself; after a move, the
    // source might remove the files.
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction) << "the source must not delete what it dragged";
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    WaitForFiles(window);
    return drop.isAccepted();
  };
  EXPECT_FALSE(drag({}, "some text"));
  EXPECT_FALSE(drag({QUrl("https://example.org/a.txt")}, {}));
  // One address that is not a local file refuses the whole drag; the local file beside it is not
  // taken alone.
  EXPECT_FALSE(drag({QUrl::fromLocalFile(QString::fromStdString(first)), QUrl("https://example.org/a.txt")}, {}));
  EXPECT_TRUE(boxes.empty());

  EXPECT_TRUE(drag(
      {QUrl::fromLocalFile(QString::fromStdString(first)), QUrl::fromLocalFile(QString::fromStdString(second))}, {}));
  ASSERT_EQ(boxes.size(), 1u) << "files dropped together end in one box";
  // 10 bytes of "first file" and 11 of "second file" give 21.
  EXPECT_EQ(boxes[0].rfind("2 files compressed, from 21 bytes to ", 0), 0u) << boxes[0];
  EXPECT_TRUE(fs::exists(scratch.path("first.qzf")) && fs::exists(scratch.path("second.qzf")));
  EXPECT_TRUE(dialogs.open_calls.empty());
}

TEST_F(FrmMainTest, EnterPressesTheFocusedButton) {
  dialogs.open_answer.confirm = false;
  for (QPushButton* button : {window.CmdCompress, window.CmdSave}) {
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
      // The Enter key on the keypad carries the keypad modifier, so the window must accept that
      // modifier while still refusing Shift.
      QKeyEvent press(QEvent::KeyPress, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
      QApplication::sendEvent(button, &press);
    }
  }
  // Shift+Return is not Enter.
  QKeyEvent shifted(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier);
  QApplication::sendEvent(window.CmdSave, &shifted);
  // Two buttons with two keys each make four calls; a fifth would mean that Shift+Return had
  // counted.
  ASSERT_EQ(dialogs.open_calls.size(), 4u);
  // Calls 1 and 2 lie on either side of the change of button, so their titles show that each key
  // press reached the focused button's own handler.
  EXPECT_EQ(dialogs.open_calls[1].lpstrTitle.value_or(""), "Open a file for compression");
  EXPECT_EQ(dialogs.open_calls[2].lpstrTitle.value_or(""), "Open a file for decompression");
}

// An existing output is replaced only after a Yes; No writes and deletes nothing.  The question
// is asked from the worker thread and answered on the window's.
TEST_F(FrmMainTest, AnExistingOutputIsReplacedOnlyAfterYes) {
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    // A fresh folder for each answer keeps the outcome of No from affecting the round with Yes.
    testing::Scratch folder;
    const std::string source = folder.Write("report.txt", "the new text");
    // An earlier container of this very file (it records "txt"): its name is this file's.
    folder.Write("report.qzf", std::string("KRVMtxt\x05\x00\x00\x00", 11) + "older");
    const auto before = folder.Snapshot();
    std::vector<std::string> questions;
    // Set anew in each round, because it refers to that round's answer and list of questions.
    window.setQuestionPresenter([&](const QString& text, bool offer_all) {
      questions.push_back(text.toStdString());
      EXPECT_FALSE(offer_all) << "a single file offers no answer for all";
      return yes ? ReplaceAnswer::Yes : ReplaceAnswer::No;
    });
    boxes.clear();
    Choose(source);
    window.CmdCompress_Click();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].rfind(folder.path("report.qzf") + " already exists.", 0), 0u) << questions[0];
    EXPECT_NE(questions[0].find("Replacing it deletes what it holds now"), std::string::npos);
    if (yes) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].rfind("File compressed from 12 bytes", 0), 0u) << boxes[0];
      EXPECT_FALSE(fs::exists(source));
    } else {
      EXPECT_TRUE(boxes.empty()) << "No needs no further box";
      // The snapshot was taken with both files in place, so equality shows that the source and the
      // older container survived.
      EXPECT_EQ(folder.Snapshot(), before);
    }
    EXPECT_FALSE(window.busy());
  }
}

TEST_F(FrmMainTest, WhenTheSessionEndsDuringTheReplaceQuestionTheAnswerIsNo) {
  // The real Yes/No box is up, the operation waiting on it, when SIGTERM or SIGHUP comes.
  const std::string source = scratch.Write("report.txt", "the new text");
  scratch.Write("report.qzf", std::string("KRVMtxt\x05\x00\x00\x00", 11) + "older");
  const std::string later = scratch.Write("later.txt", "a file from outside, not started yet");
  const auto before = scratch.Snapshot();
  QTimer poll;
  bool ended = false;
  QObject::connect(&poll, &QTimer::timeout, &window, [&] {
    // The flag makes this happen once, although the timer keeps firing until the click handler
    // returns.
    if (!ended && qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr) {
      // Queued just before the session ends, so that there is a file waiting which must be dropped
      // rather than started.
      window.OpenFiles({later});
      window.EndSession();
      ended = true;
    }
  });
  poll.start(20);
  Choose(source);
  window.CmdCompress_Click();
  // Without this the later checks could pass even though the question never came up.
  ASSERT_TRUE(ended);
  EXPECT_FALSE(window.busy());
  EXPECT_FALSE(window.filesPending()) << "files not started are dropped";
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  // Ending the session counts as No: the source and the older container stay, and later.txt is not
  // compressed either.
  EXPECT_EQ(scratch.Snapshot(), before);
}

TEST_F(FrmMainTest, FailuresAreShownAndTheWindowStaysOpen) {
  struct Case {
    const char* name;
    // Run later in the loop, so each case sets its own dialog answer just before it clicks.
    std::function<void()> click;
    std::string expected;  // part of the box's text
  };
  const std::string junk = scratch.Write("junk.qzf", "this is not a container");
  // A header recording 100 bytes, then a zlib header and an invalid deflate block type.
  const std::string damaged = scratch.Write("damaged.qzf", std::string("KRVMtxt\x64\0\0\0\x78\xDA\xFF\xFF", 13));
  // A path that is never written, so the failure comes from the file and not from the dialog.
  const std::string missing = scratch.path("missing.txt");
  // It is given to the compress button, which has to recognise it by its first bytes and refuse
  // it.
  const std::string container = scratch.Write("packed.qzf", std::string("KRVMtxt\x01\0\0\0\x78\x01", 13));
  const std::string linked = scratch.Write("linked.txt", "one file, two names");
  // A second name for the same data raises the link count to 2, the number the message quotes.
  fs::create_hard_link(linked, scratch.path("other-name.txt"));
  const Case cases[] = {
      {"already a container",
       [&] {
         Choose(container);
         window.CmdCompress_Click();
       },
       "This file is already a compressed container; it was left alone.\nTo restore it, use \"Decompress a File\"."},
      {"not a container",
       [&] {
         Choose(junk);
         window.CmdSave_Click();
       },
       "This file is not a compressed container.\n\n" + junk},
      {"damaged container",
       [&] {
         Choose(damaged);
         window.CmdSave_Click();
       },
       "An error (#-3) has occurred.  Decompression halted.\n"
       "The compressed data is damaged or cut short; nothing was restored.\n\n" +
           damaged},
      {"missing file",
       [&] {
         Choose(missing);
         window.CmdCompress_Click();
       },
       "The file was not compressed"},
      // The window has no way to force it: deleting this name would break the link.
      {"file with another hard link",
       [&] {
         Choose(linked);
         window.CmdCompress_Click();
       },
       "This file has 2 hard links; deleting this name after compressing it would break the link with the others, "
       "so it was left alone.\n\n" +
           linked},
      {"dialog failure",
       [&] {
         // Clears the choice left by the case before, so that the error code is all the dialog
         // returns. The code stays set afterwards because Choose does not reset it, so a case
         // added below this one would have to clear it.
         dialogs.open_answer = {};
         dialogs.open_answer.extended_error = 0x0002;
         window.CmdCompress_Click();
       },
       "The file dialog could not be used (error 0x0002)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    c.click();
    // One failure gives one box, neither silence nor a second message.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(c.expected), std::string::npos) << boxes[0];
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.busy());
  }
  EXPECT_EQ(testing::Scratch::Read(junk), "this is not a container");
  // The failed restore must not leave a partial output under the name it would have written.
  EXPECT_FALSE(fs::exists(scratch.path("damaged.txt")));
  // Both names still lead to the data, so the refusal came before anything was deleted.
  EXPECT_EQ(fs::hard_link_count(linked), 2u);
  EXPECT_FALSE(fs::exists(scratch.path("linked.qzf")));
}

TEST_F(FrmMainTest, WhileBusyTheWindowTakesNoInputAndCancelLeavesEveryFileAsItWas) {
  std::string data(48 << 20, '\0');
  // A fixed seed gives the same 48 MiB of data in each run. Values below 64 use six of the eight
  // bits, so the data still compresses, but slowly.
  std::mt19937 random(7);
  for (auto& c : data) c = static_cast<char>(random() % 64);  // slow to compress, hard to finish early
  const std::string source = scratch.Write("large.bin", data);
  const auto before = scratch.Snapshot();
  Choose(source);
  // Overrides the fixture's two threads, to keep the operation running well past the 100 ms after
  // which the timer acts.
  window.setThreads(1);
  bool cancelled = false;
  // Fires inside the event loop that the click handler runs while it waits for the worker.
  QTimer::singleShot(100, &window, [&] {
    // A failed ASSERT leaves only this lambda. The flag set at its end then stays false, and the
    // check after the click stops the test.
    ASSERT_TRUE(window.busy());
    // The window takes no input meanwhile: a click on the other button starts nothing.
    const QPointF centre(window.CmdSave->width() / 2.0, window.CmdSave->height() / 2.0);
    for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent click(type, centre, window.CmdSave->mapToGlobal(centre), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      // Sent directly to the button, so the test relies on the program turning the events away,
      // not on where a real pointer could reach.
      QApplication::sendEvent(window.CmdSave, &click);
      EXPECT_FALSE(window.CmdSave->isDown()) << "the button took the press";
    }
    ASSERT_NE(window.progressDialog(), nullptr);
    window.progressDialog()->cancel();
    cancelled = true;
  });
  window.CmdCompress_Click();
  ASSERT_TRUE(cancelled);
  // The single call is the one that started this operation.
  EXPECT_EQ(dialogs.open_calls.size(), 1u) << "a click during the operation opened a dialog";
  EXPECT_TRUE(boxes.empty()) << "a cancel the user asked for needs no message: " << (boxes.empty() ? "" : boxes[0]);
  // Cancelling leaves no partial container and keeps the source.
  EXPECT_EQ(scratch.Snapshot(), before);
}

}  // namespace
}  // namespace velmora::shell

int main(int argc, char** argv) {
  // Set before QApplication is constructed, because that is when Qt chooses its platform plugin;
  // the tests then need no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Has to exist before the first widget, and the fixture builds a window for each test.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
