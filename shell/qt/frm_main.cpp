#include "frm_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <optional>

#include "shell/frm_main_layout.h"

namespace velmora::shell {

namespace {

// Room a title bar takes beside its title: the icon and the buttons, with margins.
constexpr int kProgressTitleSpare = 160;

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

// A QThread that runs the request; its outcome comes to the window's thread with the thread's
// finished signal, a queued call on the window.
class ThreadWorker : public FlowWindow::Worker {
 public:
  ThreadWorker(QObject* window, std::function<Outcome()> work, std::function<void(Outcome)> done) {
    auto outcome = std::make_shared<std::optional<Outcome>>();
    thread_ = QThread::create([outcome, work = std::move(work)] { outcome->emplace(work()); });
    QObject::connect(thread_, &QThread::finished, window,
                     [outcome, done = std::move(done)] { done(std::move(**outcome)); });
    thread_->start();
  }
  ~ThreadWorker() override {
    thread_->wait();
    // Its finished signal may be the call that drops this handle.
    thread_->deleteLater();
  }

 private:
  QThread* thread_;
};

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48}) icon.addFile(QStringLiteral(":/icons/velmora-%1.png").arg(size), QSize(size, size));
  return icon;
}

}  // namespace

FrmMain::FrmMain(dialogs::DialogPlatform& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      flow_(*this, dialogs) {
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
    QTimer::singleShot(
        0, &box, [&box] { box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard); });
    box.exec();
  };
  question_presenter_ = [this](const QString& text, bool offer_all) {
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (offer_all) buttons |= QMessageBox::YesToAll | QMessageBox::NoToAll;
    QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, buttons, this);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.setWindowModality(Qt::WindowModal);
    switch (box.exec()) {
      case QMessageBox::Yes: return ReplaceAnswer::Yes;
      case QMessageBox::YesToAll: return ReplaceAnswer::YesToAll;
      case QMessageBox::NoToAll: return ReplaceAnswer::NoToAll;
      default: return ReplaceAnswer::No;
    }
  };
}

FrmMain::~FrmMain() = default;

void FrmMain::Form_Load() { flow_.Load(); }

void FrmMain::CmdCompress_Click() { RunClick(Operation::Compress); }

void FrmMain::CmdSave_Click() { RunClick(Operation::Decompress); }

void FrmMain::RunClick(Operation operation) {
  if (!flow_.Click(operation)) return;
  // Until the operation and its boxes are done (OperationDone): the worker's boxes and
  // progress come from this loop.
  QEventLoop wait;
  click_wait_ = &wait;
  if (flow_.busy()) wait.exec();
  click_wait_ = nullptr;
}

void FrmMain::OpenFiles(const std::vector<std::string>& paths) { flow_.OpenFiles(paths); }

void FrmMain::EndSession() {
  // A box the operation waits on (a report, the replace question) is closed: closing answers
  // with its escape button, No for the question, so nothing is replaced.
  const bool box_open = flow_.boxOpen();
  flow_.EndSession();
  if (box_open) {
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
  }
}

std::unique_ptr<FlowWindow::Worker> FrmMain::StartWorker(std::function<Outcome()> work,
                                                         std::function<void(Outcome)> done) {
  return std::make_unique<ThreadWorker>(this, std::move(work), std::move(done));
}

void FrmMain::Post(std::function<void()> call) {
  QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void FrmMain::SetInputEnabled(bool enabled) {
  input_enabled_ = enabled;
  if (enabled) {
    qApp->removeEventFilter(this);
  } else {
    qApp->installEventFilter(this);
  }
}

void FrmMain::OpenProgress(const std::string& text) {
  progress_ = new QProgressDialog(QString::fromStdString(text), tr("Cancel"), 0, 1000, this);
  progress_->setWindowTitle(windowTitle());
  // Wide enough for the whole title beside the title bar's icon and buttons, which a window
  // manager would otherwise cut to "Velmo... Utility".
  progress_->setMinimumWidth(progress_->fontMetrics().horizontalAdvance(windowTitle()) + kProgressTitleSpare);
  progress_->setWindowModality(Qt::WindowModal);
  progress_->setMinimumDuration(kShowProgressAfterMs);
  progress_->setAutoClose(false);
  progress_->setAutoReset(false);
  connect(progress_, &QProgressDialog::canceled, this, [this] { flow_.Cancel(); });
}

void FrmMain::SetProgress(int permille) {
  if (!progress_) return;
  // cancel() marks the dialog without a signal (the Cancel button and Esc also emit canceled):
  // the next figure from the worker carries it.
  if (progress_->wasCanceled()) {
    flow_.Cancel();
  } else {
    progress_->setValue(permille);
  }
}

void FrmMain::SetProgressText(const std::string& text) {
  if (!progress_) return;
  progress_->setLabelText(QString::fromStdString(text));
  if (progress_hidden_) {
    progress_hidden_ = false;
    progress_->show();
  }
}

void FrmMain::CloseProgress() {
  progress_hidden_ = false;
  if (!progress_) return;
  progress_->disconnect(this);
  progress_->close();
  // It may be the one handling events now (setValue lets a modal dialog's events through).
  progress_->deleteLater();
  progress_ = nullptr;
}

void FrmMain::HideProgress() {
  if (progress_) {
    progress_->reset();  // also stops the timer that would show the bar over the box
    progress_->hide();
    progress_hidden_ = true;
  }
}

void FrmMain::ShowBox(const std::string& text) {
  HideProgress();
  presenter_(QString::fromStdString(text));
}

ReplaceAnswer FrmMain::AskBox(const std::string& text, bool offer_all) {
  HideProgress();
  return question_presenter_(QString::fromStdString(text), offer_all);
}

void FrmMain::Quit() { QCoreApplication::quit(); }

std::int32_t FrmMain::DialogOwner() { return static_cast<std::int32_t>(winId()); }

void FrmMain::OperationDone() {
  if (click_wait_) click_wait_->quit();
}

bool FrmMain::eventFilter(QObject* watched, QEvent* event) {
  // Enter or Return presses the focused button, as the platform's dialogs do.  Neither button is
  // a default button, which would draw a frame the layout does not have.
  if (input_enabled_ && event->type() == QEvent::KeyPress && (watched == CmdCompress || watched == CmdSave)) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      static_cast<QPushButton*>(watched)->click();
      return true;
    }
  }
  // While an operation runs, the window and its buttons take no input; its dialogs and message
  // boxes do.
  if (!input_enabled_ && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (widget == this || isAncestorOf(widget)) {
      switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::Wheel: return true;
        default: break;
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
  if (!flow_.Close()) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void FrmMain::dragEnterEvent(QDragEnterEvent* event) {
  // Files only, and not while an operation, its dialog or a box is up: the window takes no
  // input then.
  if (flow_.idle() && QApplication::activeModalWidget() == nullptr && !DroppedFiles(event->mimeData()).empty()) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void FrmMain::dropEvent(QDropEvent* event) {
  const std::vector<std::string> files = DroppedFiles(event->mimeData());
  if (!flow_.idle() || QApplication::activeModalWidget() != nullptr || files.empty()) {
    event->ignore();
    return;
  }
  // A copy as far as the source knows: the source must not delete what it dragged.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  OpenFiles(files);
}

}  // namespace velmora::shell
