#include "frm_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <exception>
#include <thread>

#include "messages/messages.h"
#include "shell/command_line.h"
#include "shell/frm_main_layout.h"
#include "shell/window_bridge.h"

namespace velmora::shell {

// The core's UserInterface for the window.  The core calls it on the worker thread: messages
// are carried to the GUI thread and wait there until the user closes the box; progress is
// stored for the GUI thread to show, and the GUI thread's Cancel is read back.
class FrmMain::Bridge : public WindowBridge {
 public:
  explicit Bridge(FrmMain& window) : window_(window) {}

  void Show(const Outcome& outcome) override {
    const auto text = messages::BoxText(outcome);
    if (!text) return;
    const QString box = QString::fromStdString(*text);
    if (QThread::currentThread() == window_.thread()) {
      window_.ShowBox(box);
    } else {
      QMetaObject::invokeMethod(&window_, [this, box] { window_.ShowBox(box); }, Qt::BlockingQueuedConnection);
    }
  }

  bool ConfirmReplace(const ReplaceQuestion& question) override {
    const QString text = QString::fromStdString(messages::ReplaceQuestionText(question));
    if (QThread::currentThread() == window_.thread()) return window_.AskBox(text);
    bool yes = false;
    QMetaObject::invokeMethod(&window_, [this, text, &yes] { yes = window_.AskBox(text); },
                              Qt::BlockingQueuedConnection);
    return yes;
  }

 private:
  FrmMain& window_;
};

namespace {

QFont LayoutFont(const char* family) {
  QFont font(QString::fromLatin1(family));
  font.setPointSizeF(kFontPointSize);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  font.setUnderline(false);
  font.setStrikeOut(false);
  // Where the family is not installed, the closest sans-serif face stands in.
  font.setStyleHint(QFont::SansSerif);
  return font;
}

template <typename Control>
Control* Place(Control* control, const ControlLayout& layout) {
  control->setObjectName(QString::fromLatin1(layout.name));
  control->setGeometry(layout.left, layout.top, layout.width, layout.height);
  control->setFont(LayoutFont(kControlFontFamily));
  return control;
}

// The local files a drag carries; empty when it carries anything else (text, a web address).
std::vector<std::string> DroppedFiles(const QMimeData* data) {
  std::vector<std::string> files;
  if (data == nullptr || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) return {};
    files.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
  }
  return files;
}

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48}) icon.addFile(QStringLiteral(":/icons/velmora-%1.png").arg(size), QSize(size, size));
  return icon;
}

}  // namespace

FrmMain::FrmMain(dialogs::DialogPlatform& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      dialogs_(dialogs),
      bridge_(std::make_unique<Bridge>(*this)),
      core_(*bridge_) {
  setObjectName(QStringLiteral("FrmMain"));
  setWindowTitle(QString::fromLatin1(kAppTitle));
  setWindowIcon(ProgramIcon());
  setFixedSize(kClientWidth, kClientHeight);
  setFont(LayoutFont(kWindowFontFamily));
  setBackgroundRole(QPalette::Button);  // the 3D face colour
  setAutoFillBackground(true);

  CmdCompress = Place(new QPushButton(QString::fromLatin1(kCmdCompress.caption), this), kCmdCompress);
  CmdSave = Place(new QPushButton(QString::fromLatin1(kCmdSave.caption), this), kCmdSave);
  Label2 = Place(new QLabel(QString::fromLatin1(kLabel2.caption), this), kLabel2);
  for (QPushButton* button : {CmdCompress, CmdSave}) {
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
    button->installEventFilter(this);  // Enter presses it
  }
  Label2->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  Label2->setWordWrap(true);
  Label2->setFocusPolicy(Qt::NoFocus);
  Label2->setAttribute(Qt::WA_TranslucentBackground);
  Label2->setForegroundRole(QPalette::WindowText);
  setTabOrder(CmdCompress, CmdSave);
  setAcceptDrops(true);
  CmdCompress->setFocus();

  connect(CmdCompress, &QPushButton::clicked, this, &FrmMain::CmdCompress_Click);
  connect(CmdSave, &QPushButton::clicked, this, &FrmMain::CmdSave_Click);

  presenter_ = [this](const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
    box.setWindowModality(Qt::WindowModal);
    // The text can be selected and copied: a path or an error is often wanted elsewhere.  The
    // box resets its label's flags when it is polished, so they are set once it is up.
    QTimer::singleShot(0, &box, [&box] {
      box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    });
    box.exec();
  };
  question_presenter_ = [this](const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.setWindowModality(Qt::WindowModal);
    return box.exec() == QMessageBox::Yes;
  };
}

FrmMain::~FrmMain() = default;

void FrmMain::Form_Load() { core_.InitAppPath(); }

void FrmMain::CmdCompress_Click() { RunClick(Operation::Compress); }

void FrmMain::CmdSave_Click() { RunClick(Operation::Decompress); }

void FrmMain::OpenFiles(const std::vector<std::string>& paths) {
  pending_.insert(pending_.end(), paths.begin(), paths.end());
  // Queued, so that a drop's source hears back and the window is drawn before the first one.
  if (!running_pending_) QTimer::singleShot(0, this, &FrmMain::RunPending);
}

void FrmMain::RunPending() {
  if (running_pending_) return;  // the running list takes the new files too
  if (busy_ || QApplication::activeModalWidget() != nullptr) {
    // A click's dialog, operation or box is up: the files wait until it is done.
    QTimer::singleShot(200, this, &FrmMain::RunPending);
    return;
  }
  running_pending_ = true;
  while (!pending_.empty()) {
    const std::string path = pending_.front();
    pending_.pop_front();
    RunWithProgress(OperationForFile(path), path);
  }
  running_pending_ = false;
}

void FrmMain::RunClick(Operation operation) {
  if (busy_) return;
  const FileChoice choice = AskForFile(dialogs_, operation, static_cast<std::int32_t>(winId()));
  if (choice.error) {
    ShowBox(QString::fromStdString(*choice.error));
    return;
  }
  if (!choice.path) return;  // cancelled: nothing more
  RunWithProgress(operation, *choice.path);
}

void FrmMain::RunWithProgress(Operation operation, const std::string& path) {
  busy_ = true;
  qApp->installEventFilter(this);
  bridge_->Reset();

  const QString name = QFileInfo(QString::fromStdString(path)).fileName();
  QProgressDialog progress(
      (operation == Operation::Compress ? tr("Compressing %1…") : tr("Decompressing %1…")).arg(name), tr("Cancel"), 0,
      1000, this);
  progress.setWindowTitle(windowTitle());
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(500);
  progress.setAutoClose(false);
  progress.setAutoReset(false);
  progress_ = &progress;
  connect(&progress, &QProgressDialog::canceled, this, [this] { bridge_->Cancel(); });

  QEventLoop loop;
  std::exception_ptr error;
  std::thread worker([&] {
    error = RunOperation(core_, operation, path);
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  QTimer ticker;
  connect(&ticker, &QTimer::timeout, this, [this, &progress] {
    // While a message box is up the operation waits for it; the bar must not cover the box.
    if (progress.wasCanceled()) {
      bridge_->Cancel();
    } else if (!box_open_) {
      progress.setValue(bridge_->permille());
    }
  });
  ticker.start(50);
  loop.exec();
  worker.join();
  ticker.stop();
  progress_ = nullptr;
  progress.close();

  qApp->removeEventFilter(this);
  busy_ = false;
  if (ending_) {
    QCoreApplication::quit();
    return;
  }
  if (error) {
    if (const auto text = ErrorText(operation, path, error)) ShowBox(QString::fromStdString(*text));
  }
}

void FrmMain::EndSession() {
  ending_ = true;
  pending_.clear();
  if (busy_) {
    bridge_->Cancel();
    // The operation may be waiting on a box (a report, the replace question): closing it
    // answers with its escape button, No for the question, so nothing is replaced.
    if (box_open_) {
      if (QWidget* box = QApplication::activeModalWidget()) box->close();
    }
    return;  // RunWithProgress quits once the worker has stopped
  }
  QCoreApplication::quit();
}

void FrmMain::ShowBox(const QString& text) {
  if (ending_) return;  // no one is there to read it
  box_open_ = true;
  if (progress_) {
    progress_->reset();  // also stops the timer that would show the bar over the box
    progress_->hide();
  }
  presenter_(text);
  box_open_ = false;
}

bool FrmMain::AskBox(const QString& text) {
  if (ending_) return false;  // no one is there to answer: nothing is replaced
  box_open_ = true;
  if (progress_) {
    progress_->reset();
    progress_->hide();
  }
  const bool yes = question_presenter_(text);
  box_open_ = false;
  return yes;
}

bool FrmMain::eventFilter(QObject* watched, QEvent* event) {
  // Enter or Return presses the focused button, as the platform's dialogs do.  Neither button is
  // a default button, which would draw a frame the layout does not have.
  if (!busy_ && event->type() == QEvent::KeyPress && (watched == CmdCompress || watched == CmdSave)) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      static_cast<QPushButton*>(watched)->click();
      return true;
    }
  }
  // While an operation runs, the window and its buttons take no input; its dialogs and message
  // boxes do.
  if (busy_ && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (widget == this || isAncestorOf(widget)) {
      switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::Wheel:
          return true;
        default:
          break;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void FrmMain::showEvent(QShowEvent* event) {
  if (!centred_) {
    centred_ = true;
    if (const QScreen* screen = this->screen()) {
      const QRect area = screen->availableGeometry();
      const QSize outer = frameGeometry().size();
      move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
    }
  }
  QWidget::showEvent(event);
}

void FrmMain::closeEvent(QCloseEvent* event) {
  // Files from outside that have not started yet are dropped with the window.  An operation
  // that is writing must finish or be cancelled before the program may end.
  pending_.clear();
  if (busy_) {
    bridge_->Cancel();
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void FrmMain::dragEnterEvent(QDragEnterEvent* event) {
  // Files only, and not while an operation, its dialog or a box is up: the window takes no
  // input then.
  if (!busy_ && !running_pending_ && QApplication::activeModalWidget() == nullptr &&
      !DroppedFiles(event->mimeData()).empty()) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void FrmMain::dropEvent(QDropEvent* event) {
  const std::vector<std::string> files = DroppedFiles(event->mimeData());
  if (busy_ || running_pending_ || QApplication::activeModalWidget() != nullptr || files.empty()) {
    event->ignore();
    return;
  }
  // A copy as far as the source knows: the source must not delete what it dragged.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  OpenFiles(files);
}

}  // namespace velmora::shell
