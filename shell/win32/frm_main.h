// FrmMain on Win32: the main window with its two buttons and its notice.
//
// What happens to a file lives in WindowFlow (shell/window_flow.h); this is its window: the
// layout, the Win32 controls, and FlowWindow on Win32.  The request runs on a worker thread
// that posts a message carrying its outcome to the window when it ends; meanwhile the window's
// input is disabled, a progress window with a bar and Cancel appears after about half a second,
// and the outcome is shown in a message box on the window's thread.  An error never ends the
// program: it is shown in a box and the window stays open.
//
// The layout lives in shell/frm_main_layout.h.  Everything here runs on the thread that made
// the window, except the operation itself.
#pragma once

#include "dialogs/dialog_platform.h"
#include "shell/window_flow.h"

#include <windows.h>
#include <shellapi.h>  // HDROP

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::shell {

// The question with four answers, owned by `owner` and captioned with the title: Yes, No (the
// default, and what Esc or closing it gives), "Yes to all" and "No to all" (keys A and L).  A
// task dialog; where the system has none (comctl32 before version 6), a Yes/No message box.
ReplaceAnswer AskForAll(HWND owner, const std::string& text);

class FrmMain : private FlowWindow {
 public:
  // `dialogs` shows the open-file dialog; it must outlive the window.  Creates the window and
  // its controls, hidden.  Throws std::runtime_error when the system refuses to make them.
  FrmMain(HINSTANCE instance, dialogs::DialogPlatform& dialogs);
  ~FrmMain() override;
  FrmMain(const FrmMain&) = delete;
  FrmMain& operator=(const FrmMain&) = delete;

  // Raised once, when the window is loaded and before it is first shown.
  void Form_Load();
  // Shows the window without waiting, focus on CmdCompress.
  void Show();
  // The buttons' handlers; each returns once its operation has started (or the dialog was
  // cancelled); the operation and its messages go on from the message loop.
  void CmdCompress_Click();
  void CmdSave_Click();

  // Files given from outside (the command line, a drop from Explorer): each runs, one after
  // another, as if chosen with a button, without the dialog; see OperationForFile.  Returns at
  // once: they run from the message loop, after an operation under way.  Closing the window
  // while they run cancels the one at hand and drops the rest.
  void OpenFiles(const std::vector<std::string>& paths);

  // Shows a message box: modal, OK only, no icon, captioned with the title.  Tests and the
  // message log wrap it.
  using MessagePresenter = std::function<void(const std::string& text)>;
  void setMessagePresenter(MessagePresenter presenter) { presenter_ = std::move(presenter); }
  const MessagePresenter& messagePresenter() const { return presenter_; }
  // Asks a Yes/No question (modal, captioned with the title, No the default), with `offer_all`
  // also "Yes to all" and "No to all" (AskForAll).
  using QuestionPresenter = std::function<ReplaceAnswer(const std::string& text, bool offer_all)>;
  void setQuestionPresenter(QuestionPresenter presenter) { question_presenter_ = std::move(presenter); }
  const QuestionPresenter& questionPresenter() const { return question_presenter_; }

  HWND hwnd() const { return hwnd_; }
  // The window whose dialog keys (Tab, Esc) the message loop should route: the progress
  // window while it is up, else this one.
  HWND keyboardWindow() const { return progress_ != nullptr ? progress_ : hwnd_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK ProgressProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

  // FlowWindow, by what each part uses.
  // The worker thread posts kOperationDone, with its outcome, when it ends; calls come as
  // kRunCall.
  std::unique_ptr<Worker> StartWorker(std::function<Outcome()> work, std::function<void(Outcome)> done) override;
  void Post(std::function<void()> call) override;
  std::function<void(Outcome)> worker_done_;  // runs when the worker's message comes

  // The progress window, made by a timer once the operation has lasted kShowProgressAfterMs.
  void OpenProgress(const std::string& text) override;
  void SetProgress(int permille) override;
  void SetProgressText(const std::string& text) override;
  void CloseProgress() override;
  void ShowProgress();
  HWND progress_ = nullptr;  // the progress window while it is shown
  HWND progress_bar_ = nullptr;
  HWND progress_label_ = nullptr;
  std::wstring progress_text_;
  int progress_permille_ = 0;

  // Message boxes, owned by the window.
  void ShowBox(const std::string& text) override;
  ReplaceAnswer AskBox(const std::string& text, bool offer_all) override;
  // Shows a message box, or with `question` the question (`offer_all`: with the "to all"
  // answers); No for a message box.
  ReplaceAnswer PresentBox(const std::string& text, bool question, bool offer_all);
  MessagePresenter presenter_;
  QuestionPresenter question_presenter_;

  void SetInputEnabled(bool enabled) override;
  void Quit() override;
  std::int32_t DialogOwner() override;
  void DropFiles(HDROP drop);

  HINSTANCE instance_;
  HWND hwnd_ = nullptr;
  HWND cmd_compress_ = nullptr;
  HWND cmd_save_ = nullptr;
  HWND label2_ = nullptr;
  HFONT window_font_ = nullptr;   // Verdana: the window's own font (it draws no text with it)
  HFONT control_font_ = nullptr;  // Tahoma: the buttons and the label
  WindowFlow flow_;               // last: it goes first, waiting for its worker while the window is whole
};

}  // namespace velmora::shell
