// FrmMain on Qt: the main window with its two buttons and its notice.
//
// What happens to a file lives in WindowFlow (shell/window_flow.h); this is its window: the
// layout, the Qt widgets, and FlowWindow on Qt.  The request runs on a QThread; the window
// takes no input meanwhile, a modal progress dialog with Cancel appears after about half a
// second, and the outcome the thread returns is shown in a modal message box on the GUI thread.
// An error never ends the program: it is shown in a box and the window stays open.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/dialog_platform.h"
#include "shell/window_flow.h"

class QEventLoop;
class QProgressDialog;

namespace velmora::shell {

class FrmMain : public QWidget, private FlowWindow {
  Q_OBJECT

 public:
  // `dialogs` shows the open-file dialog; it must outlive the window.
  explicit FrmMain(dialogs::DialogPlatform& dialogs, QWidget* parent = nullptr);
  ~FrmMain() override;

  // Raised once, when the window is loaded and before it is first shown.
  void Form_Load();
  // The buttons' handlers; each returns when its operation and its messages are done (the
  // window's events are handled meanwhile).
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
  bool filesPending() const { return flow_.filesPending(); }

  // Shows a message box (modal, OK only, no icon, captioned with the title).  Tests replace it
  // to read the text without a box.
  using MessagePresenter = std::function<void(const QString& text)>;
  void setMessagePresenter(MessagePresenter presenter) { presenter_ = std::move(presenter); }
  const MessagePresenter& messagePresenter() const { return presenter_; }
  // Asks a Yes/No question (modal, captioned with the title, No the default), with `offer_all`
  // also "Yes to All" and "No to All".  Tests replace it to answer without a box.
  using QuestionPresenter = std::function<ReplaceAnswer(const QString& text, bool offer_all)>;
  void setQuestionPresenter(QuestionPresenter presenter) { question_presenter_ = std::move(presenter); }
  const QuestionPresenter& questionPresenter() const { return question_presenter_; }
  // Worker threads for compression (0: one per core).
  void setThreads(unsigned threads) { flow_.SetThreads(threads); }
  // True while an operation runs.
  bool busy() const { return flow_.busy(); }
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
  // FlowWindow.
  std::unique_ptr<Worker> StartWorker(std::function<Outcome()> work, std::function<void(Outcome)> done) override;
  void Post(std::function<void()> call) override;
  void SetInputEnabled(bool enabled) override;
  void OpenProgress(const std::string& text) override;
  void SetProgress(int permille) override;
  void SetProgressText(const std::string& text) override;
  void CloseProgress() override;
  void ShowBox(const std::string& text) override;
  ReplaceAnswer AskBox(const std::string& text, bool offer_all) override;
  void Quit() override;
  std::int32_t DialogOwner() override;
  void OperationDone() override;

  void RunClick(Operation operation);
  void HideProgress();

  MessagePresenter presenter_;
  QuestionPresenter question_presenter_;
  QProgressDialog* progress_ = nullptr;
  bool progress_hidden_ = false;      // by a box, while the work goes on
  QEventLoop* click_wait_ = nullptr;  // a click's handler waiting for its operation
  bool input_enabled_ = true;
  bool centred_ = false;
  WindowFlow flow_;  // last: it goes first, waiting for its worker while the window is whole
};

}  // namespace velmora::shell
