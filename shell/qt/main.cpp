// velmora: the desktop window.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "dialogs/qt/qt_dialogs.h"
#include "frm_main.h"
#include "manifest_resource.h"
#include "shell/command_line.h"

namespace {

using velmora::shell::StartRequest;

// Prints what `request` asks to print and gives the exit status; nothing for OpenWindow.
int Answer(const StartRequest& request) {
  switch (request.action) {
    case StartRequest::Action::Help: std::fputs(velmora::shell::UsageText().c_str(), stdout); return 0;
    case StartRequest::Action::Version: std::fputs(velmora::shell::VersionText().c_str(), stdout); return 0;
    case StartRequest::Action::BadUsage:
      std::fprintf(stderr, "velmora: %s\nTry 'velmora --help' for more information.\n", request.error.c_str());
      return 2;
    case StartRequest::Action::OpenWindow: break;
  }
  return -1;
}

// The self-pipe that carries SIGTERM and SIGHUP from their handler to the event loop: [0] is
// written by the handler, [1] read on the GUI thread.
int session_end_pipe[2] = {-1, -1};

extern "C" void NoteSessionEnd(int sig) {
  const int saved = errno;
  const char byte = static_cast<char>(sig);
  (void)!::write(session_end_pipe[0], &byte, 1);  // non-blocking: a full pipe already says it
  errno = saved;
}

// Calls window.EndSession() on the GUI thread when the session ends (logout sends SIGTERM, a
// closed terminal SIGHUP), so that the work at hand is cancelled and leaves no file behind
// before the program quits.  A signal the program was started with ignored (nohup) stays so.
void EndSessionOnSignals(velmora::shell::FrmMain& window) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, session_end_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(session_end_pipe[1], QSocketNotifier::Read, &window);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
    char bytes[16];
    while (::read(session_end_pipe[1], bytes, sizeof bytes) > 0) {
    }
    window.EndSession();
  });
  struct sigaction action {};
  action.sa_handler = NoteSessionEnd;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int sig : {SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
}

// The words of the command line less the options Qt takes for itself (-platform offscreen,
// -style fusion, -reverse, ...), which QApplication removes once it starts.
std::vector<std::string> WithoutQtOptions(int argc, char** argv) {
  static const std::set<std::string> with_value = {
      "platform", "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry", "qwindowicon", "qwindowtitle",
      "style",    "stylesheet",         "session",       "display", "geometry",        "name",        "title"};
  static const std::set<std::string> flags = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      words.insert(words.end(), argv + i, argv + argc);
      break;
    }
    const std::string name = arg.starts_with("--") ? arg.substr(2) : arg.starts_with("-") ? arg.substr(1) : "";
    if (with_value.contains(name)) {
      ++i;  // and its value
    } else if (!flags.contains(name)) {
      words.push_back(arg);
    }
  }
  return words;
}

// True when Qt would need a display and none is named: Qt would end the program with an abort
// (status 134) and advice about reinstalling it.  The platform is the one -platform or
// QT_QPA_PLATFORM names (a list separated by ';' is tried in order), else the X server of
// DISPLAY or the Wayland compositor of WAYLAND_DISPLAY; a platform that draws elsewhere
// (offscreen, vnc, eglfs, linuxfb) needs neither.
bool NoDisplay(int argc, char** argv) {
  std::string platform;
  bool display_given = false;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "-platform" || arg == "--platform") platform = argv[i + 1];
    if (arg == "-display" || arg == "--display") display_given = true;
  }
  if (platform.empty()) {
    if (const char* env = std::getenv("QT_QPA_PLATFORM")) platform = env;
  }
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  const bool x11 = display_given || set("DISPLAY");
  const bool wayland = set("WAYLAND_DISPLAY") || set("WAYLAND_SOCKET");
  if (platform.empty()) return !x11 && !wayland;
  std::string_view rest = platform;
  while (!rest.empty()) {
    const std::string_view entry = rest.substr(0, rest.find(';'));
    rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
    const std::string_view name = entry.substr(0, entry.find(':'));  // "vnc:size=800x600"
    if (name == "xcb" ? x11 : name.starts_with("wayland") ? wayland : !name.empty()) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The command line is answered before Qt starts, so that --help, --version and a word that is
  // no option work without a display.
  {
    const StartRequest early = velmora::shell::ParseStartArguments(WithoutQtOptions(argc, argv));
    if (early.action != StartRequest::Action::OpenWindow) return Answer(early);
  }
  // Before Qt starts, which would abort without a display.
  if (NoDisplay(argc, argv)) {
    std::fputs(
        "velmora: there is no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
        "qzf does the same work on a terminal: qzf FILE... compresses, qzf -d FILE... restores (see qzf "
        "--help).\n",
        stderr);
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("velmora"));
  // The rest of the words, less the options Qt took for itself (-platform, -style, ...).
  std::vector<std::string> args;
  for (const QString& arg : QApplication::arguments().mid(1)) args.push_back(QFile::encodeName(arg).toStdString());
  StartRequest request = velmora::shell::ParseStartArguments(args);
  if (request.action != StartRequest::Action::OpenWindow) return Answer(request);

  velmora::dialogs::QtDialogs dialogs;
  auto& window = velmora::shell::modManifestResource::Main(dialogs);
  EndSessionOnSignals(window);
  // For tests that drive the real window: every message box's and question's text is also
  // appended to the file this names, so a script can read what the user was shown.
  if (const char* log = std::getenv("VELMORA_MESSAGE_LOG")) {
    auto append = [path = QString::fromLocal8Bit(log)](const QString& text) {
      QFile file(path);
      if (file.open(QIODevice::Append)) file.write((text + QStringLiteral("\n\f\n")).toUtf8());
    };
    window.setMessagePresenter([shown = window.messagePresenter(), append](const QString& text) {
      append(text);
      shown(text);
    });
    window.setQuestionPresenter([asked = window.questionPresenter(), append](const QString& text, bool offer_all) {
      append(text);
      return asked(text, offer_all);
    });
  }
  // Files from a file manager or a shell, named from the folder the program started in.
  std::vector<std::string> files;
  for (const std::string& file : request.files) {
    files.push_back(QFile::encodeName(QFileInfo(QFile::decodeName(file.c_str())).absoluteFilePath()).toStdString());
  }
  if (!files.empty()) {
    window.OpenFiles(files);
  } else if (request.operation) {
    // A desktop action with no file ("Compress with Velmora" from a launcher): its button's
    // open-file dialog at once, over the window, from the event loop.
    QTimer::singleShot(0, &window, [&window, operation = *request.operation] {
      if (operation == velmora::shell::Operation::Compress) {
        window.CmdCompress_Click();
      } else {
        window.CmdSave_Click();
      }
    });
  }
  return QApplication::exec();
}
