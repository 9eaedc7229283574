// A program that drags files as a file manager does, for the tests that drop files of this
// computer on the real program's windows: a small window titled "Drag Source" in the screen's
// bottom right corner; a press on it starts a drag of the files named on the command line. It
// prints "over a taker" whenever the window under the pointer answers that it would take them,
// and when the drag ends what the target did with them ("copied", "moved", "linked" or
// "ignored"). It runs until it is ended.

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class DragSource final : public QWidget {
public:
    explicit DragSource(QList<QUrl> files) : files_(std::move(files)) {
        setWindowTitle("Drag Source");
        setFixedSize(160, 80);
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, QColor(40, 120, 200));
        setPalette(colours);
    }

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(files_);
        drag->setMimeData(data);
        // The window under the pointer answered that it would take the files.
        connect(drag, &QDrag::actionChanged, this, [](Qt::DropAction action) {
            if (action == Qt::IgnoreAction) return;
            std::printf("over a taker\n");
            std::fflush(stdout);
        });
        const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        const char* said = done == Qt::CopyAction ? "copied"
                           : done == Qt::MoveAction ? "moved"
                           : done == Qt::LinkAction ? "linked"
                                                    : "ignored";
        std::printf("%s\n", said);
        std::fflush(stdout);
        // The program stays to hand the files over: the window they were let go on asks for them
        // after the drag has ended here. Whoever started it ends it.
        hide();
    }

private:
    QList<QUrl> files_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QList<QUrl> files;
    for (int index = 1; index < argc; ++index) files.push_back(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[index])));
    DragSource source(files);
    // In the screen's bottom right corner, clear of the program's window.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        source.move(screen->geometry().bottomRight() - QPoint(source.width(), source.height()));
    }
    source.show();
    return application.exec();
}
