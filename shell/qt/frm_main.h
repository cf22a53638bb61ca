// FrmMain on Qt: the main window with its two buttons and its notice.
//
// A click asks for a file through cCommonDialog and runs the operation on a worker thread while
// the window waits in a local event loop: the window takes no input meanwhile, a modal progress
// dialog with Cancel appears after about half a second, and the core's reports and failures
// still come as modal message boxes on the GUI thread.  An error never ends the program: it is
// shown in a box and the window stays open.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/operations.h"
#include "dialogs/dialog_platform.h"
#include "shell/click_flow.h"

class QProgressDialog;

namespace velmora::shell {

class FrmMain : public QWidget {
  Q_OBJECT

 public:
  // `dialogs` shows the open-file dialog; it must outlive the window.
  explicit FrmMain(dialogs::DialogPlatform& dialogs, QWidget* parent = nullptr);
  ~FrmMain() override;

  // Raised once, when the window is loaded and before it is first shown.
  void Form_Load();
  // The buttons' handlers; each returns when its operation and its messages are done.
  void CmdCompress_Click();
  void CmdSave_Click();

  // Files given from outside (the command line, a drop): each runs, one after another, as if
  // chosen with a button, without the dialog; see OperationForFile.  Returns at once: they run
  // from the event loop, after an operation under way.  Closing the window while they run
  // cancels the one at hand and drops the rest.
  void OpenFiles(const std::vector<std::string>& paths);
  // The session ends (logout, a closed terminal: SIGTERM, SIGHUP): the operation at hand is
  // cancelled, which leaves every file as it was, a box it waits on is answered No, files from
  // outside not yet started are dropped, and the program quits once nothing runs.
  void EndSession();
  // True while files given from outside wait or run.
  bool filesPending() const { return !pending_.empty() || running_pending_; }

  // Shows a message box (modal, OK only, no icon, captioned with the title).  Tests replace it
  // to read the text without a box.
  using MessagePresenter = std::function<void(const QString& text)>;
  void setMessagePresenter(MessagePresenter presenter) { presenter_ = std::move(presenter); }
  const MessagePresenter& messagePresenter() const { return presenter_; }
  // Asks a Yes/No question (modal, captioned with the title, No the default); true for Yes.
  // Tests replace it to answer without a box.
  using QuestionPresenter = std::function<bool(const QString& text)>;
  void setQuestionPresenter(QuestionPresenter presenter) { question_presenter_ = std::move(presenter); }
  const QuestionPresenter& questionPresenter() const { return question_presenter_; }
  // Worker threads for compression (0: one per core).
  void setThreads(unsigned threads) { core_.Threads = threads; }
  // True while an operation runs.
  bool busy() const { return busy_; }
  // The progress dialog of the running operation, or null.
  QProgressDialog* progressDialog() const { return progress_; }

  QPushButton* CmdCompress;
  QPushButton* CmdSave;
  QLabel* Label2;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Bridge;

  void RunClick(Operation operation);
  void RunWithProgress(Operation operation, const std::string& path);
  void RunPending();
  void ShowBox(const QString& text);
  bool AskBox(const QString& text);

  dialogs::DialogPlatform& dialogs_;
  std::unique_ptr<Bridge> bridge_;  // the core's UserInterface, carried to the GUI thread
  CompressionUtility core_;
  MessagePresenter presenter_;
  QuestionPresenter question_presenter_;
  QProgressDialog* progress_ = nullptr;
  std::deque<std::string> pending_;  // files from outside not yet started
  bool running_pending_ = false;
  bool busy_ = false;
  bool box_open_ = false;
  bool ending_ = false;  // EndSession was called: no more boxes, quit when idle
  bool centred_ = false;
};

}  // namespace velmora::shell
