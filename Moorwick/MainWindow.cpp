#include "Moorwick/MainWindow.h"

#include "Moorwick/BootstrapView.h"
#include "Moorwick/QuitGuard.h"

#include <QApplication>
#include <QCloseEvent>

namespace kestrow {

MainWindow::MainWindow(Bootstrap& bootstrap, QuitGuard& guard, QWidget* parent) : QMainWindow(parent), guard_(guard) {
    setObjectName("mainWindow");
    setWindowTitle("Moorwick");
    resize(defaultWidth, defaultHeight);
    setCentralWidget(new BootstrapView(bootstrap, this));
}

void MainWindow::bringToFront() {
    if (isMinimized()) {
        showNormal();
    }
    show();
    raise();
    activateWindow();
}

bool MainWindow::othersAreOpen() const {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != this && window->isVisible() && qobject_cast<MainWindow*>(window) != nullptr) {
            return true;
        }
    }
    return false;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (othersAreOpen() || guard_.isTerminating()) {
        QMainWindow::closeEvent(event);
        return;
    }
    // The window stays while the guard answers; when the answer is to quit, the application ends
    // with it.
    event->ignore();
    guard_.lastWindowWillClose();
}

}  // namespace kestrow
