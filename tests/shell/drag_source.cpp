// A drag source for the end-to-end test: a small window titled "velmora drag source" that,
// when the mouse is pressed on it and moved, starts a real drag of the files named on its
// command line (as a file manager does: text/uri-list over the X drag-and-drop protocol).  The test moves
// the pointer to the program's window and releases it there with xdotool.  Prints the drop's
// outcome ("copy", "move", "ignored") when the drag ends, and exits ten seconds later.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

class DragSource : public QWidget {
 public:
  explicit DragSource(QList<QUrl> urls) : urls_(std::move(urls)) {
    setWindowTitle(QStringLiteral("velmora drag source"));
    resize(120, 80);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override { pressed_at_ = event->position().toPoint(); }

  void mouseMoveEvent(QMouseEvent* event) override {
    if (!(event->buttons() & Qt::LeftButton) ||
        (event->position().toPoint() - pressed_at_).manhattanLength() < QApplication::startDragDistance()) {
      return;
    }
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setUrls(urls_);
    drag->setMimeData(data);
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    std::puts(action == Qt::CopyAction ? "copy" : action == Qt::MoveAction ? "move" : "ignored");
    std::fflush(stdout);
    // The target fetches the files' names from this program after the drop: it must stay a
    // while to answer.
    QTimer::singleShot(10000, qApp, &QApplication::quit);
  }

 private:
  QList<QUrl> urls_;
  QPoint pressed_at_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QList<QUrl> urls;
  for (const QString& path : QApplication::arguments().mid(1)) urls << QUrl::fromLocalFile(path);
  DragSource source(urls);
  source.move(0, 0);
  source.show();
  return QApplication::exec();
}
