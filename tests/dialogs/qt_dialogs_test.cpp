// The Qt back end: its conversions, and its real dialogs driven the way a user would, on the
// display the test runner provides (run_with_xvfb.sh gives it a private Xvfb).
#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/common_dialog.h"
#include "dialogs/qt/qt_dialogs.h"

using namespace std::string_literals;

namespace velmora::dialogs {
namespace {

// --- Conversions --------------------------------------------------------------------------

TEST(NameFilters, PairsBecomeQtFiltersAndStarDotStarMatchesEveryName) {
  const struct {
    std::string filter;
    QStringList expected;
  } cases[] = {
      {"All Files\0*.*\0\0"s, {"All Files (*)"}},
      {"Text\0*.txt;*.md\0All\0*.*\0\0"s, {"Text (*.txt *.md)", "All (*)"}},
      {"All (*.*)\0 *.*\0\0"s, {"All (*.*) (*)"}},
      {"\0\0"s, {}},
      {"Text\0\0\0"s, {}},  // a pair without a pattern ends the list
      {"Text\0*.txt"s, {"Text (*.txt)"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NameFiltersFromPlatformFilter(c.filter), c.expected)
        << NameFiltersFromPlatformFilter(c.filter).join("|").toStdString();
  }
  // What the dialog does with them: Qt's own "*.*" would hide names without a dot.
  EXPECT_TRUE(QDir::match(QStringList{"*"}, "README"));
  EXPECT_FALSE(QDir::match(QStringList{"*.*"}, "README"));
}

TEST(Colors, ColorRefIsBlueGreenRedFromTheTop) {
  EXPECT_EQ(ColorFromColorRef(0x00112233), QColor(0x33, 0x22, 0x11));
  EXPECT_EQ(ColorRefFromColor(QColor(0x33, 0x22, 0x11)), 0x00112233);
  EXPECT_EQ(ColorRefFromColor(QColor(0x33, 0x22, 0x11, 0x80)), 0x00112233);
}

TEST(SystemColors, ComeFromTheApplicationPalette) {
  const QPalette saved = QApplication::palette();
  QPalette palette = saved;
  palette.setColor(QPalette::Base, QColor(1, 2, 3));
  palette.setColor(QPalette::Text, QColor(4, 5, 6));
  palette.setColor(QPalette::Button, QColor(10, 20, 30));
  QApplication::setPalette(palette);
  QtDialogs qt;
  EXPECT_EQ(qt.SystemColor(5), 0x00030201);   // window
  EXPECT_EQ(qt.SystemColor(8), 0x00060504);   // window text
  EXPECT_EQ(qt.SystemColor(15), 0x001E140A);  // button face
  EXPECT_EQ(qt.SystemColor(16), 0);
  QApplication::setPalette(saved);
}

TEST(FileTitle, IsTheLastPathElement) {
  QtDialogs qt;
  cCommonDialog dialog(qt);
  EXPECT_EQ(dialog.VBGetFileTitle("/data/report.txt"), "report.txt");
  EXPECT_EQ(dialog.VBGetFileTitle("/data/README"), "README");
  EXPECT_EQ(dialog.VBGetFileTitle("/data/"), "");
}

// --- Real dialogs -------------------------------------------------------------------------

// Plays a user against the modal dialogs that the code under test opens: each step is tried
// every 20 ms on the modal widget on top until it reports that it has done its part.  When
// the steps do not finish in time every modal dialog is rejected, so a broken test fails
// instead of hanging.
class User {
 public:
  using Step = std::function<bool(QWidget* top)>;

  explicit User(std::vector<Step> steps) : steps_(std::move(steps)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start(20);
  }
  bool finished() const { return next_ == steps_.size(); }
  bool timed_out() const { return timed_out_; }

 private:
  void Tick() {
    if (busy_) return;  // a step that opened a nested event loop
    QWidget* top = QApplication::activeModalWidget();
    if (deadline_.hasExpired()) {
      timed_out_ = true;
      if (auto* d = qobject_cast<QDialog*>(top)) d->done(QDialog::Rejected);
      return;
    }
    busy_ = true;
    if (top != nullptr && next_ < steps_.size() && steps_[next_](top)) ++next_;
    busy_ = false;
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  bool timed_out_ = false;
  bool busy_ = false;
  QDeadlineTimer deadline_{20000};
  QTimer timer_;
};

// Names the file dialog's list shows for its current folder, or nothing while it is loading.
QStringList ListedNames(QFileDialog* dialog) {
  auto* view = dialog->findChild<QListView*>("listView");
  auto* model = view ? qobject_cast<QFileSystemModel*>(view->model()) : nullptr;
  QStringList names;
  if (model == nullptr) return names;
  const QModelIndex root = view->rootIndex();
  for (int row = 0; row < model->rowCount(root); ++row) {
    names << model->fileName(model->index(row, 0, root));
  }
  return names;
}

// Types `name` into the file dialog's name box, as a user does.
void TypeName(QFileDialog* dialog, const QString& name) {
  auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(edit, nullptr);
  edit->clear();
  QTest::keyClicks(edit, name);
}

// The file dialog's Open or Save button.
QPushButton* AcceptButton(QFileDialog* dialog) {
  auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox");
  if (box == nullptr) return nullptr;
  return box->button(dialog->acceptMode() == QFileDialog::AcceptOpen ? QDialogButtonBox::Open : QDialogButtonBox::Save);
}

void TypeAndAccept(QFileDialog* dialog, const QString& name) {
  TypeName(dialog, name);
  QPushButton* button = AcceptButton(dialog);
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isEnabled());
  button->click();
}

class RealDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    for (const char* name : {"README", "notes.txt"}) {
      std::ofstream(folder.filePath(name).toStdString()) << "data\n";
    }
  }
  std::string Path(const char* name) const { return folder.filePath(name).toStdString(); }

  // The main window's call, in the test's folder.
  OpenFileNameArgs WindowArgs() const {
    OpenFileNameArgs a;
    a.FileMustExist = true;
    a.HideReadOnly = true;
    a.Filter = "All Files|*.*";
    a.FilterIndex = 1;
    a.InitDir = folder.path().toStdString();
    a.DlgTitle = "Open a file for compression";
    return a;
  }

  QTemporaryDir folder;
  QtDialogs qt{QtDialogs::Options{.native_dialogs = false}};
  cCommonDialog dialog{qt};
};

TEST_F(RealDialogTest, AllFilesListsAndOpensAFileWithoutExtension) {
  QString title;
  QStringList listed;
  User user({[&](QWidget* top) {
    auto* d = qobject_cast<QFileDialog*>(top);
    if (d == nullptr) return false;
    listed = ListedNames(d);
    if (!listed.contains("notes.txt")) return false;  // the folder is still loading
    title = d->windowTitle();
    TypeAndAccept(d, "README");
    return true;
  }});
  OpenFileNameArgs a = WindowArgs();

  ASSERT_TRUE(dialog.VBGetOpenFileName(a));
  EXPECT_FALSE(user.timed_out());
  EXPECT_EQ(title, "Open a file for compression");
  EXPECT_TRUE(listed.contains("README")) << listed.join(", ").toStdString();
  EXPECT_EQ(a.Filename, Path("README"));
  EXPECT_EQ(a.FileTitle, "README");
  EXPECT_EQ(a.FilterIndex, 1);
  EXPECT_EQ(a.Filter, "All Files\0*.*"s);
  EXPECT_EQ(a.flags, 0x1004);
}

TEST_F(RealDialogTest, WithoutInitDirTheDialogOpensWhereTheLastFileWasChosen) {
  QTemporaryDir other;
  ASSERT_TRUE(other.isValid());
  std::ofstream(other.filePath("elsewhere.bin").toStdString()) << "data\n";
  std::vector<QString> opened_in;
  // Each dialog: note its folder, then enter `pick`'s full path and press Open, as a user who
  // knows where the file is does (the dialog's own "last visited folder" does not follow
  // that), or cancel when `pick` is empty.
  const auto open = [&](const std::string& init_dir, const QString& pick) {
    User user({[&](QWidget* top) {
      auto* d = qobject_cast<QFileDialog*>(top);
      if (d == nullptr || ListedNames(d).isEmpty()) return false;  // the folder is still loading
      opened_in.push_back(d->directory().absolutePath());
      if (pick.isEmpty()) {
        d->reject();
      } else {
        // Set at once: while a path is typed, the name box's completer follows every folder.
        d->findChild<QLineEdit*>("fileNameEdit")->setText(pick);
        AcceptButton(d)->click();
      }
      return true;
    }});
    OpenFileNameArgs a = WindowArgs();
    a.InitDir = init_dir;
    const bool chosen = dialog.VBGetOpenFileName(a);
    EXPECT_FALSE(user.timed_out());
    return chosen;
  };
  EXPECT_TRUE(open(folder.path().toStdString(), folder.filePath("README")));
  EXPECT_TRUE(open("", other.filePath("elsewhere.bin")));
  EXPECT_FALSE(open("", {}));
  EXPECT_FALSE(open("", {}));                           // a cancel moves nothing
  EXPECT_FALSE(open(folder.path().toStdString(), {}));  // a folder given still wins
  ASSERT_EQ(opened_in.size(), 5u);
  EXPECT_EQ(opened_in[1], QDir(folder.path()).absolutePath());
  EXPECT_EQ(opened_in[2], QDir(other.path()).absolutePath());
  EXPECT_EQ(opened_in[3], QDir(other.path()).absolutePath());
  EXPECT_EQ(opened_in[4], QDir(folder.path()).absolutePath());
}

TEST_F(RealDialogTest, MissingFileIsRefusedAndCancelReturnsFalse) {
  bool button_enabled = true;
  bool warned = false;
  User user({
      [&](QWidget* top) {
        auto* d = qobject_cast<QFileDialog*>(top);
        if (d == nullptr || !ListedNames(d).contains("notes.txt")) return false;
        TypeName(d, "missing");
        QPushButton* button = AcceptButton(d);
        button_enabled = button == nullptr || button->isEnabled();
        // What Enter tries; queued, so that the warning it raises is met by the next step.
        QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
        return true;
      },
      [&](QWidget* top) {  // Qt's "file not found" warning over the dialog
        auto* box = qobject_cast<QMessageBox*>(top);
        if (box == nullptr) return false;
        warned = true;
        box->accept();
        return true;
      },
      [&](QWidget* top) {
        auto* d = qobject_cast<QFileDialog*>(top);
        if (d == nullptr) return false;
        d->reject();
        return true;
      },
  });
  OpenFileNameArgs a = WindowArgs();

  EXPECT_FALSE(dialog.VBGetOpenFileName(a));
  EXPECT_TRUE(user.finished());
  EXPECT_FALSE(button_enabled);
  EXPECT_TRUE(warned);
  EXPECT_EQ(a.Filename, "");
  EXPECT_EQ(a.FilterIndex, -1);
  EXPECT_EQ(dialog.APIReturn(), 0);
  EXPECT_EQ(dialog.ExtendedError(), 0);
}

TEST_F(RealDialogTest, SaveAddsTheDefaultExtensionAndHonoursTheChosenFilter) {
  User user({[&](QWidget* top) {
    auto* d = qobject_cast<QFileDialog*>(top);
    if (d == nullptr) return false;
    d->selectNameFilter(d->nameFilters().at(1));
    TypeAndAccept(d, "archive");
    return true;
  }});
  SaveFileNameArgs a;
  a.Filter = "Text|*.txt|Containers|*.qzf";
  a.InitDir = folder.path().toStdString();
  a.DefaultExt = "qzf";

  ASSERT_TRUE(dialog.VBGetSaveFileName(a));
  EXPECT_EQ(a.Filename, Path("archive.qzf"));
  EXPECT_EQ(a.FileTitle, "archive.qzf");
  EXPECT_EQ(a.FilterIndex, 2);
  EXPECT_EQ(a.Filter, "Containers\0*.qzf"s);
}

TEST_F(RealDialogTest, OwnerHandleFindsTheOwnerWidget) {
  QWidget window;
  window.show();
  QWidget* parent = &window;  // a non-null sentinel: the step must overwrite it
  User user({[&](QWidget* top) {
    auto* d = qobject_cast<QFileDialog*>(top);
    if (d == nullptr) return false;
    parent = d->parentWidget();
    d->reject();
    return true;
  }});
  OpenFileNameArgs a = WindowArgs();
  a.Owner = static_cast<std::int32_t>(window.winId());
  dialog.VBGetOpenFileName(a);
  ASSERT_TRUE(user.finished());
  EXPECT_EQ(parent, &window);

  parent = &window;
  User again({[&](QWidget* top) {
    auto* d = qobject_cast<QFileDialog*>(top);
    if (d == nullptr) return false;
    parent = d->parentWidget();
    d->reject();
    return true;
  }});
  OpenFileNameArgs b = WindowArgs();  // Owner -1: no owner
  dialog.VBGetOpenFileName(b);
  ASSERT_TRUE(again.finished());
  EXPECT_EQ(parent, nullptr);
}

TEST_F(RealDialogTest, ColourAndCustomColoursGoInAndComeBack) {
  dialog.CustomColor(0, 0x00332211);
  QColor custom_seen, start_seen;
  User user({[&](QWidget* top) {
    auto* d = qobject_cast<QColorDialog*>(top);
    if (d == nullptr) return false;
    custom_seen = QColorDialog::customColor(0);
    start_seen = d->currentColor();
    QColorDialog::setCustomColor(1, QColor(0x0A, 0x0B, 0x0C));
    d->setCurrentColor(QColor(0xC0, 0x80, 0x40));
    d->accept();
    return true;
  }});
  ChooseColorArgs a{.Color = 0x00654321};

  ASSERT_TRUE(dialog.VBChooseColor(a));
  EXPECT_EQ(custom_seen, QColor(0x11, 0x22, 0x33));
  EXPECT_EQ(start_seen, QColor(0x21, 0x43, 0x65));
  EXPECT_EQ(a.Color, 0x004080C0);
  EXPECT_EQ(dialog.CustomColor(1), 0x000C0B0A);
  EXPECT_EQ(dialog.CustomColor(0), 0x00332211);
}

TEST_F(RealDialogTest, CancelLeavesTheCustomColoursAsTheyWere) {
  dialog.CustomColor(1, 0x00332211);
  dialog.CustomColor(2, 0x7F123456);  // bits no colour dialog keeps: a rewrite would lose them
  ColorTable before{};
  for (std::int16_t i = 0; i < kCustomColorCount; ++i) before[static_cast<std::size_t>(i)] = dialog.CustomColor(i);
  User user({[&](QWidget* top) {
    auto* d = qobject_cast<QColorDialog*>(top);
    if (d == nullptr) return false;
    QColorDialog::setCustomColor(1, QColor(0x0A, 0x0B, 0x0C));  // the user adds a colour ...
    d->reject();                                                // ... and cancels
    return true;
  }});
  ChooseColorArgs a{.Color = 0x00654321};

  EXPECT_FALSE(dialog.VBChooseColor(a));
  EXPECT_TRUE(user.finished());
  EXPECT_EQ(a.Color, -1);
  for (std::int16_t i = 0; i < kCustomColorCount; ++i) {
    EXPECT_EQ(dialog.CustomColor(i), before[static_cast<std::size_t>(i)]) << i;
  }
}

TEST(Errors, SourceNamesTheRunningProgram) {
  QtDialogs qt;
  cCommonDialog dialog(qt);
  OpenFileNameArgs a;
  a.Filename.assign(kFileBufferChars + 1, 'x');
  try {
    dialog.VBGetOpenFileName(a);
    ADD_FAILURE() << "no error raised";
  } catch (const DialogError& e) {
    EXPECT_EQ(e.source(), QFileInfo(QCoreApplication::arguments().at(0)).fileName().toStdString() + ".VBError");
  }
}

}  // namespace
}  // namespace velmora::dialogs

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
