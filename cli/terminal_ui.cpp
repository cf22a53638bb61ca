#include "terminal_ui.h"

#include "messages/messages.h"
#include "process.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace velmora::cli {

std::atomic<int> TerminalUi::interrupted{0};

namespace {

// Writes each line of `text` behind the same prefix, so every line names its file.
void PrintLines(std::FILE* out, const std::string& prefix, std::string_view text) {
  while (true) {
    const auto nl = text.find('\n');
    std::fprintf(out, "%s%.*s\n", prefix.c_str(), static_cast<int>(text.substr(0, nl).size()), text.data());
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// `path` shortened from the left ("...tail") to at most `columns` characters, counting a UTF-8
// sequence as one.
std::string FitToColumns(const std::string& path, std::size_t columns) {
  auto is_lead = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
  std::size_t chars = 0;
  for (const char c : path) chars += is_lead(c);
  if (chars <= columns) return path;
  if (columns <= 3) return std::string(columns, '.');
  std::size_t keep = columns - 3;
  std::size_t start = path.size();
  while (start > 0 && keep > 0) {
    --start;
    if (is_lead(path[start])) --keep;
  }
  return "..." + path.substr(start);
}

}  // namespace

void TerminalUi::Show(const Outcome& outcome) {
  ClearProgressLine();
  // A write that passed the file-size limit or found no reader fails once its signal was
  // caught: the signal is the reason.
  if (const int sig = interrupted.load();
      outcome.kind == Outcome::Kind::Cancelled || (sig != 0 && !outcome.Succeeded())) {
    if (const auto reason = StopReason(sig)) Error(outcome.path, *reason);
    return;
  }
  const std::string text = messages::Sentence(outcome);
  if (text.empty()) return;
  if (messages::KindOf(outcome) == messages::MessageKind::Failure) {
    PrintLines(stderr, "qzf: " + messages::Subject(outcome) + ": ", text);
  } else if (!quiet_) {
    PrintLines(reports_, outcome.path + ": ", text);
    std::fflush(reports_);
  }
}

std::optional<std::string> TerminalUi::StopReason(int sig) {
  constexpr const char* kLeft = "; every file was left as it was";
  switch (sig) {
#ifdef SIGPIPE
    case SIGPIPE: return std::nullopt;  // no one is left to read it: the pipeline is over, as `head` meant
#endif
#ifdef SIGXFSZ
    case SIGXFSZ: return std::string("the file-size limit (ulimit -f) was reached") + kLeft;
#endif
#ifdef SIGHUP
    case SIGHUP: return std::string("the terminal hung up") + kLeft;
#endif
    case SIGTERM: return std::string("terminated") + kLeft;
    default: return std::string("interrupted") + kLeft;
  }
}

bool TerminalUi::Progress(std::uint64_t done, std::uint64_t total) {
  if (interrupted.load() != 0) return false;
  if (show_progress_ && total > 0) {
    const int percent = static_cast<int>(done * 100 / total);
    if (percent != last_percent_) {
      last_percent_ = percent;
      // One line only: a wrapped line would leave a stale copy above each new one.
      const int columns = ErrorTerminalColumns();
      const std::size_t room = columns > 8 ? static_cast<std::size_t>(columns) - 7 : 1;  // ": 100%" and a spare
      std::fprintf(stderr, "\r%s: %3d%%", FitToColumns(path_, room).c_str(), percent);
      std::fflush(stderr);
      progress_shown_ = true;
    }
  }
  return true;
}

void TerminalUi::ListHeaderOnce() {
  if (quiet_ || list_header_shown_) return;
  std::printf("%-5s %14s %14s %14s %9s  %s\n", "ext", "original", "payload", "container", "ratio",
              "restores to");  // with its rows
  list_header_shown_ = true;
}

bool TerminalUi::ConfirmReplace(const ReplaceQuestion& question) {
  const std::string& existing = question.existing;
  ClearProgressLine();
  // As gzip does: ask only when the answer can come from a person at a terminal.
  if (IsTerminal(Stream::Input) && IsTerminal(Stream::Error) && interrupted.load() == 0) {
    std::fprintf(stderr, "replace %s? [y/N] ", existing.c_str());
    std::fflush(stderr);
    char answer[64] = {};
    const bool read = std::fgets(answer, sizeof answer, stdin) != nullptr;
    if (!read) std::fputc('\n', stderr);
    // The rest of a long answer is not the next question's answer.
    for (int c = 0; read && std::strchr(answer, '\n') == nullptr && (c = std::fgetc(stdin)) != EOF && c != '\n';) {
    }
    if (read && (answer[0] == 'y' || answer[0] == 'Y')) return true;
    std::clearerr(stdin);
  }
  Error(question.path, messages::NotReplacedText(question));
  return false;
}

void TerminalUi::BeginFile(const std::string& path, bool show_progress) {
  path_ = path;
  show_progress_ = show_progress && !quiet_ && IsTerminal(Stream::Error);
  last_percent_ = -1;
}

void TerminalUi::EndFile() {
  ClearProgressLine();
  show_progress_ = false;
}

void TerminalUi::ClearProgressLine() {
  if (progress_shown_) {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    progress_shown_ = false;
  }
}

void TerminalUi::Error(const std::string& path, const std::string& reason) {
  if (path.empty()) {
    std::fprintf(stderr, "qzf: %s\n", reason.c_str());
  } else {
    std::fprintf(stderr, "qzf: %s: %s\n", path.c_str(), reason.c_str());
  }
}

}  // namespace velmora::cli
