#include "terminal_ui.h"

#include "messages/messages.h"
#include "process.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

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

// The width a terminal that gives none (or 0 columns) is taken to have.
constexpr std::size_t kDefaultColumns = 80;

// "512 B", "3.00 MiB": as zstd shows what it has read.
std::string Bytes(double n) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  while (n >= 1024 && unit + 1 < std::size(kUnits)) {
    n /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.2f %s", n, kUnits[unit]);
  return text;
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
    // Where it went, when that is not where the user will look first.
    if (const auto where = messages::UnexpectedNameText(outcome)) PrintLines(reports_, outcome.path + ": ", *where);
    std::fflush(reports_);
  }
}

void TerminalUi::Report(const std::string& line) {
  ClearProgressLine();
  std::fprintf(reports_, "%s\n", line.c_str());
  std::fflush(reports_);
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
  if (show_progress_ && ProgressWorthShowing(done, total)) DrawProgress(done, total);
  return true;
}

void TerminalUi::DrawProgress(std::uint64_t done, std::uint64_t total) {
  const std::lock_guard<std::mutex> hold(lock_);
  if (!show_progress_) return;
  const Clock::time_point now = Clock::now();
  if (progress_shown_ && now - drawn_ < std::chrono::milliseconds(100)) return;
  drawn_ = now;
  // A terminal that gives no width is taken as the usual one.
  const int columns = ErrorTerminalColumns();
  const std::string line = ProgressLine(done, total, columns > 0 ? static_cast<std::size_t>(columns) : kDefaultColumns);
  // Cleared to its end: the line before may have been longer.
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  progress_shown_ = true;
}

// One line only, shorter than the terminal: a wrapped line would leave a stale copy above
// each new one.  The name gives way first, from its left.
// The figures give way next, the speed first, then the bytes.
std::string TerminalUi::ProgressLine(std::uint64_t done, std::uint64_t total, std::size_t columns) const {
  std::string before;
  if (input_.count > 1) before = "file " + std::to_string(input_.number) + " of " + std::to_string(input_.count) + ": ";
  // From the most said to the least.
  std::vector<std::string> afters;
  if (total > 0) {
    const std::uint64_t percent = std::min<std::uint64_t>(done * 100 / total, 100);
    afters.push_back(": " + std::to_string(percent) + "%");
    afters.insert(afters.begin(), afters.front() + ", " + Bytes(static_cast<double>(done)) + " of " +
                                      Bytes(static_cast<double>(total)));
  } else {
    afters.push_back(": Read: " + Bytes(static_cast<double>(done)));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  if (seconds >= 0.2)
    afters.insert(afters.begin(), afters.front() + ", " + Bytes(static_cast<double>(done) / seconds) + "/s");
  // The name keeps at least a few characters of its end while figures can give way.
  constexpr std::size_t kNameAtLeast = 12;
  std::string after = afters.back();
  for (const std::string& candidate : afters) {
    if (before.size() + candidate.size() + kNameAtLeast < columns) {
      after = candidate;
      break;
    }
  }
  const std::size_t fixed = before.size() + after.size();
  const std::size_t room = columns > fixed + 1 ? columns - fixed - 1 : 0;
  std::string line = before + FitToColumns(input_.path, std::max<std::size_t>(room, 3)) + after;
  // On a very narrow terminal even the figures are cut rather than wrapped.
  if (line.size() >= columns) line = line.substr(line.size() - (columns > 1 ? columns - 1 : 0));
  return line;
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

void TerminalUi::BeginFile(const Input& input) {
  const std::lock_guard<std::mutex> hold(lock_);
  input_ = input;
  started_ = Clock::now();
  show_progress_ = !quiet_ && IsTerminal(Stream::Error);
}

void TerminalUi::EndFile() {
  ClearProgressLine();
  const std::lock_guard<std::mutex> hold(lock_);
  show_progress_ = false;
}

void TerminalUi::ClearProgressLine() {
  const std::lock_guard<std::mutex> hold(lock_);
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
