// Prints, for each file named, the MIME type the desktop's shared database gives it, with the
// icon name: the lookup Qt's file dialogs and file managers make (name, then content).  The
// database is read from XDG_DATA_DIRS, so a test can point it at a scratch folder.
#include <QCoreApplication>
#include <QMimeDatabase>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QMimeDatabase database;
  for (const QString& file : QCoreApplication::arguments().mid(1)) {
    const QMimeType type = database.mimeTypeForFile(file);
    std::printf("%s %s %s\n", qPrintable(file), qPrintable(type.name()), qPrintable(type.iconName()));
  }
  return 0;
}
