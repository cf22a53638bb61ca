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
    window.setQuestionPresenter([asked = window.questionPresenter(), append](const QString& text) {
      append(text);
      return asked(text);
    });
  }
  return QApplication::exec();
}
