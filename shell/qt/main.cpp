// velmora: the desktop window.
#include <QApplication>
#include <QFile>
#include <cstdlib>

#include "dialogs/qt/qt_dialogs.h"
#include "frm_main.h"
#include "manifest_resource.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("velmora"));
  velmora::dialogs::QtDialogs dialogs;
  auto& window = velmora::shell::modManifestResource::Main(dialogs);
  // For tests that drive the real window: every message box's text is also appended to the
  // file this names, so a script can read what the user was shown.
  if (const char* log = std::getenv("VELMORA_MESSAGE_LOG")) {
    window.setMessagePresenter([shown = window.messagePresenter(), path = QString::fromLocal8Bit(log)](const QString& text) {
      QFile file(path);
      if (file.open(QIODevice::Append)) file.write((text + QStringLiteral("\n\f\n")).toUtf8());
      file.close();
      shown(text);
    });
  }
  return QApplication::exec();
}
