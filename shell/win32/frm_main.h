// FrmMain on Win32: the main window with its two buttons and its notice.
//
// A click asks for a file through cCommonDialog (Win32 back end) and runs the operation on a
// worker thread while the window waits in a nested message loop with its input disabled; a
// progress window with a bar and Cancel appears after about half a second, and the core's
// reports and failures come as message boxes on the window's thread.  An error never ends the
// program: it is shown in a box and the window stays open.
//
// The shared click flow and layout live in shell/click_flow.h and shell/frm_main_layout.h.
// Everything here runs on the thread that made the window, except the operation itself.
#pragma once

#include "core/operations.h"
#include "dialogs/dialog_platform.h"
#include "shell/click_flow.h"

#include <windows.h>
#include <shellapi.h>  // HDROP

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::shell {

class FrmMain {
 public:
  // `dialogs` shows the open-file dialog; it must outlive the window.  Creates the window and
  // its controls, hidden.  Throws std::runtime_error when the system refuses to make them.
  FrmMain(HINSTANCE instance, dialogs::DialogPlatform& dialogs);
  ~FrmMain();
  FrmMain(const FrmMain&) = delete;
  FrmMain& operator=(const FrmMain&) = delete;

  // Raised once, when the window is loaded and before it is first shown.
  void Form_Load();
  // Shows the window without waiting, focus on CmdCompress.
  void Show();
  // The buttons' handlers; each returns when its operation and its messages are done.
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
  // Asks a Yes/No question (modal, captioned with the title, No the default); true for Yes.
  using QuestionPresenter = std::function<bool(const std::string& text)>;
  void setQuestionPresenter(QuestionPresenter presenter) { question_presenter_ = std::move(presenter); }
  const QuestionPresenter& questionPresenter() const { return question_presenter_; }

  HWND hwnd() const { return hwnd_; }
  // The window whose dialog keys (Tab, Esc) the message loop should route: the progress
  // window while it is up, else this one.
  HWND keyboardWindow() const { return progress_ != nullptr ? progress_ : hwnd_; }

 private:
  class Bridge;

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK ProgressProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

  void RunClick(Operation operation);
  void RunWithProgress(Operation operation, const std::string& path);
  void RunPending();
  void DropFiles(HDROP drop);
  void ShowProgress();
  void ShowBox(const std::string& text);
  bool AskBox(const std::string& text);
  // Shows a message box, or with `question` a Yes/No box; true when Yes was chosen.
  bool PresentBox(const std::string& text, bool question);

  HINSTANCE instance_;
  dialogs::DialogPlatform& dialogs_;
  std::unique_ptr<Bridge> bridge_;  // the core's UserInterface, carried to the window's thread
  CompressionUtility core_;
  MessagePresenter presenter_;
  QuestionPresenter question_presenter_;
  HWND hwnd_ = nullptr;
  HWND cmd_compress_ = nullptr;
  HWND cmd_save_ = nullptr;
  HWND label2_ = nullptr;
  HWND progress_ = nullptr;      // the progress window while it is shown
  HWND progress_bar_ = nullptr;
  HFONT window_font_ = nullptr;  // Verdana: the window's own font (it draws no text with it)
  HFONT control_font_ = nullptr;  // Tahoma: the buttons and the label
  std::wstring progress_text_;
  std::deque<std::string> pending_;  // files from outside not yet started
  bool running_pending_ = false;
  bool busy_ = false;
  bool done_ = false;
  bool box_open_ = false;
};

}  // namespace velmora::shell
