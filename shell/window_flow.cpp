#include "window_flow.h"

#include <algorithm>
#include <utility>

#include "messages/messages.h"
#include "shell/command_line.h"

namespace velmora::shell {
namespace {

// The file's name without its folder.
std::string NameOf(const std::string& path) {
#ifdef _WIN32
  const auto sep = path.find_last_of("\\/");
#else
  const auto sep = path.find_last_of('/');
#endif
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// "Compressing report.txt…": the progress dialog's line for one file.
std::string ProgressText(Operation operation, const std::string& path) {
  return (operation == Operation::Compress ? "Compressing " : "Decompressing ") + NameOf(path) + "\u2026";
}

}  // namespace

WindowFlow::WindowFlow(FlowWindow& window, dialogs::DialogPlatform& dialogs)
    : window_(window), dialogs_(dialogs), window_thread_(std::this_thread::get_id()) {}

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
  if (choice.error) PresentBox(*choice.error, BoxKind::Message);
  Settle();
  return false;
}

void WindowFlow::OpenFiles(const std::vector<std::string>& paths) {
  if (ending_ || paths.empty()) return;
  queue_.push_back(paths);
  // From the event loop, so that a drop's source hears back and the window is drawn first.
  window_.Post([this] { RunNext(); });
}

void WindowFlow::RunNext() {
  if (state_ != State::Idle || queue_.empty() || ending_) return;
  std::vector<std::string> paths = std::move(queue_.front());
  queue_.pop_front();
  if (paths.size() > 1) {
    batch_.emplace();
    batch_->paths = std::move(paths);
    StartBatchFile();
    return;
  }
  const Operation operation = OperationForFile(paths.front());
  Start({operation, std::move(paths.front()), /*from_outside=*/true});
}

void WindowFlow::Start(Item item) {
  // The next file of a batch keeps the progress dialog and the window as they are.
  const bool continuing = state_ == State::Running;
  state_ = State::Running;
  current_ = std::move(item);
  permille_.store(0);
  if (continuing) {
    window_.SetProgressText(BatchLine(0));
    window_.SetProgress(BatchPermille(0));
  } else {
    cancelled_.store(false);
    window_.SetInputEnabled(false);
    window_.OpenProgress(batch_ ? BatchLine(0) : ProgressText(current_.operation, current_.path));
  }
  Request request = RequestFor(current_.operation, current_.path);
  request.threads = threads_;
  request.library_folder = library_folder_;
  worker_ = window_.StartWorker([this, request = std::move(request)] { return Run(request, *this); },
                                [this](Outcome outcome) { Finished(std::move(outcome)); });
}

void WindowFlow::StartBatchFile() {
  const std::string& path = batch_->paths[batch_->at];
  Start({OperationForFile(path), path, /*from_outside=*/true});
}

// The batch's share done when the file at hand is `permille` done: the bar runs once over all
// the files, each taking an equal part.
int WindowFlow::BatchPermille(int permille) const {
  return static_cast<int>((batch_->at * 1000 + static_cast<std::size_t>(permille)) / batch_->paths.size());
}

// "Compressing file 3 of 6: report.txt" over "This file: 42%    All files: 40%": what is done to
// the file at hand, which it is, and how far it and the whole batch are, each named.
std::string WindowFlow::BatchLine(int permille) const {
  return std::string(current_.operation == Operation::Compress ? "Compressing" : "Restoring") + " file " +
         std::to_string(batch_->at + 1) + " of " + std::to_string(batch_->paths.size()) + ": " + NameOf(current_.path) +
         "\nThis file: " + std::to_string(permille / 10) +
         "%    All files: " + std::to_string(BatchPermille(permille) / 10) + "%";
}

void WindowFlow::Finished(Outcome outcome) {
  worker_.reset();
  if (batch_) {
    batch_->outcomes.push_back(std::move(outcome));
    if (NextOfBatch()) return;
  } else if (const auto text = messages::BoxText(outcome)) {
    // Worded here, on the window's thread, while the window still takes no input.
    PresentBox(*text, BoxKind::Message);
  }
  window_.CloseProgress();
  window_.SetInputEnabled(true);
  if (ending_) {
    batch_.reset();
    state_ = State::Idle;
    window_.OperationDone();
    window_.Quit();
    return;
  }
  state_ = State::Reporting;
  if (batch_) ShowSummary();
  window_.OperationDone();
  Settle();
}

// Starts the batch's next file unless it is done, cancelled or the session ends.
bool WindowFlow::NextOfBatch() {
  if (!batch_ || ending_ || cancelled_.load() || batch_->at + 1 >= batch_->paths.size()) return false;
  ++batch_->at;
  StartBatchFile();
  return true;
}

// The batch's one box.  Files a Cancel kept from starting are told as left as they were; a
// batch cancelled before any file was done needs no box, as a single file's cancel needs none.
void WindowFlow::ShowSummary() {
  Batch batch = std::move(*batch_);
  batch_.reset();
  for (std::size_t i = batch.outcomes.size(); i < batch.paths.size(); ++i) {
    // Told by its name alone: a file that was not started is not read.
    const RequestKind kind = HasContainerSuffix(batch.paths[i]) ? RequestKind::Restore : RequestKind::Compress;
    batch.outcomes.emplace_back(Outcome::Kind::Cancelled, kind, batch.paths[i]);
  }
  const bool any_done = std::any_of(batch.outcomes.begin(), batch.outcomes.end(),
                                    [](const Outcome& o) { return o.kind != Outcome::Kind::Cancelled; });
  if (any_done) PresentBox(messages::BatchSummaryText(batch.outcomes), BoxKind::Message);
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

ReplaceAnswer WindowFlow::PresentBox(const std::string& text, BoxKind kind) {
  // No one is there to read or answer it: nothing is replaced.
  if (ending_) return ReplaceAnswer::No;
  box_open_ = true;
  ReplaceAnswer answer = ReplaceAnswer::No;
  if (kind == BoxKind::Message) {
    window_.ShowBox(text);
  } else {
    answer = window_.AskBox(text, kind == BoxKind::QuestionForAll);
  }
  box_open_ = false;
  return ending_ ? ReplaceAnswer::No : answer;  // an answer given after the session ended is no one's
}

ReplaceAnswer WindowFlow::OnWindowThread(const std::string& text, BoxKind kind) {
  if (std::this_thread::get_id() == window_thread_) return PresentBox(text, kind);
  struct Answer {
    bool given = false;
    ReplaceAnswer answer = ReplaceAnswer::No;
  };
  auto answer = std::make_shared<Answer>();
  window_.Post([this, answer, text, kind] {
    const ReplaceAnswer given = PresentBox(text, kind);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answer->given = true;
      answer->answer = given;
    }
    answered_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex_);
  answered_.wait(lock, [&] { return answer->given || abandoned_; });
  return answer->given ? answer->answer : ReplaceAnswer::No;
}

// The core's question, worded by messages/ and asked on the window's thread.  During a run only
// its worker reads the batch's standing answer, and the window's thread touches the batch only
// between runs.
bool WindowFlow::ConfirmReplace(const ReplaceQuestion& question) {
  const std::string text = messages::ReplaceQuestionText(question);
  if (!batch_) return OnWindowThread(text, BoxKind::Question) == ReplaceAnswer::Yes;
  bool yes = false;
  if (batch_->replace_all) {
    yes = *batch_->replace_all;
  } else {
    const bool more = batch_->at + 1 < batch_->paths.size();
    const ReplaceAnswer answer = OnWindowThread(text, more ? BoxKind::QuestionForAll : BoxKind::Question);
    yes = answer == ReplaceAnswer::Yes || answer == ReplaceAnswer::YesToAll;
    if (answer == ReplaceAnswer::YesToAll || answer == ReplaceAnswer::NoToAll) batch_->replace_all = yes;
  }
  return yes;
}

bool WindowFlow::Progress(std::uint64_t done, std::uint64_t total) {
  const int permille = total ? static_cast<int>(done * 1000 / total) : 0;
  // One call waits on the window's thread at a time; it shows the latest figure.
  if (permille_.exchange(permille) != permille && !progress_posted_.exchange(true)) {
    window_.Post([this] {
      progress_posted_.store(false);
      if (state_ != State::Running || box_open_) return;
      const int permille = permille_.load();
      if (!batch_) {
        window_.SetProgress(permille);
        return;
      }
      // A batch's bar runs once over all its files; its line tells the file at hand.
      window_.SetProgressText(BatchLine(permille));
      window_.SetProgress(BatchPermille(permille));
    });
  }
  return !cancelled_.load();
}

}  // namespace velmora::shell
