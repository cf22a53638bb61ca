// What the main window does with its files, on every platform: the queue of files (chosen with
// a button, named on the command line, dropped), one request at a time run on a worker thread,
// its progress and Cancel, the question before a replace carried from the worker to the
// window's thread, the outcome the worker returns shown in a box, the window closed or the
// session ended under it.  No toolkit: the platform window implements FlowWindow, and each
// FrmMain forwards its buttons, drops and closing here.
//
// Everything runs on the window's thread but the run itself, which talks to the window only
// through the core's UserInterface: a question is posted to the window's thread and the worker
// waits for its answer; progress is posted when it changes.  The outcome comes back with the
// worker's end and is worded on the window's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/flow.h"
#include "core/user_interface.h"
#include "dialogs/dialog_platform.h"
#include "shell/click_flow.h"

namespace velmora::shell {

// The progress dialog comes up only for work that lasts longer than this.
inline constexpr int kShowProgressAfterMs = 500;

// The answers to the question before an existing output is replaced.  The "to all" answers are
// offered only while files given together remain, and stand for the rest of them.
enum class ReplaceAnswer { Yes, No, YesToAll, NoToAll };

// The platform window as the flow uses it.  Called on the window's thread, except Post.
class FlowWindow {
 public:
  virtual ~FlowWindow() = default;

  // A running worker thread; destroying it waits until the thread has ended.
  class Worker {
   public:
    virtual ~Worker() = default;
  };
  // Runs `work` on a new thread, then `done` with what it returned on the window's thread, from
  // its event loop.
  virtual std::unique_ptr<Worker> StartWorker(std::function<Outcome()> work, std::function<void(Outcome)> done) = 0;
  // Runs `call` on the window's thread, later, from its event loop.  Any thread may post; a
  // call still waiting when the window goes is dropped.
  virtual void Post(std::function<void()> call) = 0;

  // While an operation runs the window takes no input (its boxes and progress dialog do).
  virtual void SetInputEnabled(bool enabled) = 0;
  // The modal progress dialog with Cancel, shown once the work has lasted kShowProgressAfterMs;
  // its Cancel calls WindowFlow::Cancel.  `permille` of the work is done.
  virtual void OpenProgress(const std::string& text) = 0;
  virtual void SetProgress(int permille) = 0;
  // The progress dialog's text, anew (the next of files given together, how far it and the
  // batch are: two lines); a dialog that a box hid comes back.
  virtual void SetProgressText(const std::string& text) = 0;
  virtual void CloseProgress() = 0;
  // A modal box, OK only, captioned with the title; returns once the user closed it.  The
  // progress dialog must not cover it.
  virtual void ShowBox(const std::string& text) = 0;
  // A modal Yes/No question, No the default; with `offer_all` also "Yes to all" and "No to
  // all".  Closing it answers No.
  virtual ReplaceAnswer AskBox(const std::string& text, bool offer_all) = 0;
  // The session has ended and nothing runs any more: the program ends.
  virtual void Quit() = 0;
  // The owner the open-file dialog is given.
  virtual std::int32_t DialogOwner() = 0;
  // An operation and its boxes are done (a click's handler may be waiting for it).
  virtual void OperationDone() {}
};

class WindowFlow : private UserInterface {
 public:
  // `window` and `dialogs` must outlive the flow.  Made on the window's thread.
  WindowFlow(FlowWindow& window, dialogs::DialogPlatform& dialogs);
  // Cancels the operation at hand, answers a box it waits on with No, and waits for it to stop.
  ~WindowFlow() override;
  WindowFlow(const WindowFlow&) = delete;
  WindowFlow& operator=(const WindowFlow&) = delete;

  // When the window is loaded: the codec's library is looked for in the program's folder.
  void Load() { library_folder_ = AppDirectory(); }
  // Worker threads for compression (0: one per core).
  void SetThreads(unsigned threads) { threads_ = threads; }

  // A button: asks for a file with the open-file dialog and starts the operation on it.  True
  // when an operation was started (it ends in FlowWindow::OperationDone); false when the
  // dialog was cancelled or failed (its box is shown by then), or when the window is not idle
  // (a second click while the first one's dialog, operation or box is up starts nothing).
  bool Click(Operation operation);
  // Files given from outside: each runs, one after another, as if chosen with a button, without
  // the dialog (see OperationForFile).  Returns at once: they start from the event loop, after
  // what is under way.  Several files given at once run as a batch: behind one progress dialog
  // ("Compressing file 2 of 5: name", then "This file: 42%    All files: 28%", the bar running
  // once over them all), the replace question offering "to all" answers while more remain,
  // and one summary box at the end instead of a box a file (BatchSummaryText).  Cancel stops
  // the batch: the file at hand is left as it was and the rest are not started.
  void OpenFiles(const std::vector<std::string>& paths);
  // The progress dialog's Cancel: the operation stops and leaves every file as it was.
  void Cancel() { cancelled_.store(true); }
  // The user closes the window: files not started are dropped.  False while an operation runs:
  // it is cancelled, and the window stays until it has stopped.
  bool Close();
  // The session ends (logout, a closed terminal): files not started are dropped, the operation
  // at hand is cancelled, a box it waits on is answered No and no other box is shown, and
  // FlowWindow::Quit is called once nothing runs.  The platform closes a box that is up.
  void EndSession();

  // An operation runs.
  bool busy() const { return state_ == State::Running; }
  // Nothing is chosen, runs, is shown or waits: a drop may be taken.
  bool idle() const { return state_ == State::Idle && queue_.empty(); }
  // Files given from outside wait or run.
  bool filesPending() const { return !queue_.empty() || (state_ != State::Idle && current_.from_outside); }
  // A box or a question is up.
  bool boxOpen() const { return box_open_; }

 private:
  enum class State { Idle, Choosing, Running, Reporting };
  struct Item {
    Operation operation = Operation::Compress;
    std::string path;
    bool from_outside = false;
  };
  // Files given together, while they run.
  struct Batch {
    std::vector<std::string> paths;
    std::size_t at = 0;             // the file at hand
    std::vector<Outcome> outcomes;  // one a file done so far, in their order (window's thread)
    // "Yes to all" (true) or "No to all" (false): the answer for the rest of the batch.
    std::optional<bool> replace_all;
  };

  // The core's side, called on the worker thread.
  bool ConfirmReplace(const ReplaceQuestion& question) override;
  bool Progress(std::uint64_t done, std::uint64_t total) override;

  // Shows a box (or asks) on the window's thread and gives the answer to the worker waiting.
  enum class BoxKind { Message, Question, QuestionForAll };
  ReplaceAnswer OnWindowThread(const std::string& text, BoxKind kind);
  ReplaceAnswer PresentBox(const std::string& text, BoxKind kind);
  void Start(Item item);
  void StartBatchFile();
  std::string BatchLine(int permille) const;
  int BatchPermille(int permille) const;
  void Finished(Outcome outcome);
  bool NextOfBatch();
  void ShowSummary();
  void Settle();
  void RunNext();

  FlowWindow& window_;
  dialogs::DialogPlatform& dialogs_;
  unsigned threads_ = 0;
  std::string library_folder_;
  const std::thread::id window_thread_;

  State state_ = State::Idle;
  Item current_;
  std::deque<std::vector<std::string>> queue_;  // files from outside not yet started, as given
  std::optional<Batch> batch_;
  bool box_open_ = false;
  bool ending_ = false;
  std::unique_ptr<FlowWindow::Worker> worker_;

  std::atomic<bool> cancelled_{false};
  std::atomic<int> permille_{0};
  std::atomic<bool> progress_posted_{false};

  // A worker waiting for a box's answer wakes on `answered_`, or when the flow goes.
  std::mutex mutex_;
  std::condition_variable answered_;
  bool abandoned_ = false;
};

}  // namespace velmora::shell
