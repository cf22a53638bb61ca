#include "window_flow.h"

#include <utility>

#include "messages/messages.h"
#include "shell/command_line.h"

namespace velmora::shell {
namespace {

// "Compressing report.txt…": the progress dialog's line, with the file's name only.
std::string ProgressText(Operation operation, const std::string& path) {
#ifdef _WIN32
  const auto sep = path.find_last_of("\\/");
#else
  const auto sep = path.find_last_of('/');
#endif
  const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
  return (operation == Operation::Compress ? "Compressing " : "Decompressing ") + name + "\u2026";
}

}  // namespace

WindowFlow::WindowFlow(FlowWindow& window, dialogs::DialogPlatform& dialogs)
    : window_(window), dialogs_(dialogs), core_(*this), window_thread_(std::this_thread::get_id()) {}

WindowFlow::~WindowFlow() {
  cancelled_.store(true);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
  }
  answered_.notify_all();
  worker_.reset();
}

bool WindowFlow::Click(Operation operation) {
  if (state_ != State::Idle) return false;
  state_ = State::Choosing;
  const FileChoice choice = AskForFile(dialogs_, operation, window_.DialogOwner());
  if (choice.path && !ending_) {
    Start({operation, *choice.path, /*from_outside=*/false});
    return true;
  }
  if (choice.error) PresentBox(*choice.error, /*question=*/false);
  Settle();
  return false;
}

void WindowFlow::OpenFiles(const std::vector<std::string>& paths) {
  if (ending_) return;
  queue_.insert(queue_.end(), paths.begin(), paths.end());
  // From the event loop, so that a drop's source hears back and the window is drawn first.
  window_.Post([this] { RunNext(); });
}

void WindowFlow::RunNext() {
  if (state_ != State::Idle || queue_.empty() || ending_) return;
  std::string path = std::move(queue_.front());
  queue_.pop_front();
  const Operation operation = OperationForFile(path);
  Start({operation, std::move(path), /*from_outside=*/true});
}

void WindowFlow::Start(Item item) {
  state_ = State::Running;
  current_ = std::move(item);
  cancelled_.store(false);
  permille_.store(0);
  window_.SetInputEnabled(false);
  window_.OpenProgress(ProgressText(current_.operation, current_.path));
  worker_ =
      window_.StartWorker([this] { RunOperation(core_, current_.operation, current_.path); }, [this] { Finished(); });
}

void WindowFlow::Finished() {
  worker_.reset();
  window_.CloseProgress();
  window_.SetInputEnabled(true);
  if (ending_) {
    state_ = State::Idle;
    window_.OperationDone();
    window_.Quit();
    return;
  }
  state_ = State::Reporting;
  window_.OperationDone();
  Settle();
}

// Back to idle once a click or a file is done; the next file from outside starts.
void WindowFlow::Settle() {
  state_ = State::Idle;
  current_ = {};
  RunNext();
}

bool WindowFlow::Close() {
  queue_.clear();
  if (state_ != State::Running) return true;
  Cancel();
  return false;
}

void WindowFlow::EndSession() {
  ending_ = true;
  queue_.clear();
  if (state_ == State::Running) {
    Cancel();  // Finished quits once the worker has stopped
    return;
  }
  window_.Quit();
}

bool WindowFlow::PresentBox(const std::string& text, bool question) {
  if (ending_) return false;  // no one is there to read or answer it: nothing is replaced
  box_open_ = true;
  bool yes = false;
  if (question) {
    yes = window_.AskBox(text);
  } else {
    window_.ShowBox(text);
  }
  box_open_ = false;
  return yes && !ending_;  // an answer given after the session ended is no one's
}

bool WindowFlow::OnWindowThread(const std::string& text, bool question) {
  if (std::this_thread::get_id() == window_thread_) return PresentBox(text, question);
  struct Answer {
    bool given = false;
    bool yes = false;
  };
  auto answer = std::make_shared<Answer>();
  window_.Post([this, answer, text, question] {
    const bool yes = PresentBox(text, question);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answer->given = true;
      answer->yes = yes;
    }
    answered_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex_);
  answered_.wait(lock, [&] { return answer->given || abandoned_; });
  return answer->given && answer->yes;
}

// The core's UserInterface: what it says is worded by messages/ and shown on the window's thread.
void WindowFlow::Show(const Outcome& outcome) {
  if (const auto text = messages::BoxText(outcome)) OnWindowThread(*text, /*question=*/false);
}

bool WindowFlow::ConfirmReplace(const ReplaceQuestion& question) {
  return OnWindowThread(messages::ReplaceQuestionText(question), /*question=*/true);
}

bool WindowFlow::Progress(std::uint64_t done, std::uint64_t total) {
  const int permille = total ? static_cast<int>(done * 1000 / total) : 0;
  // One call waits on the window's thread at a time; it shows the latest figure.
  if (permille_.exchange(permille) != permille && !progress_posted_.exchange(true)) {
    window_.Post([this] {
      progress_posted_.store(false);
      if (state_ == State::Running && !box_open_) window_.SetProgress(permille_.load());
    });
  }
  return !cancelled_.load();
}

}  // namespace velmora::shell
