/*
 * Builds the main windows and turns closing the last one into a request to quit. `open` reuses
 * what `find` sees among Qt's top-level widgets, so no separate list has to be kept in step, and
 * otherwise builds a window from the pointers given to `setContext`.
 */
#include "Moorwick/MainWindow.h"

#include "Moorwick/BootstrapView.h"
#include "Moorwick/QuitGuard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>

namespace kestrow {

namespace {

// Borrowed, not owned: both objects must outlive the windows made from them.
Bootstrap* contextBootstrap = nullptr;
QuitGuard* contextGuard = nullptr;

}  // namespace

MainWindow::MainWindow(Bootstrap& bootstrap, QuitGuard& guard, WindowID window, QWidget* parent)
    : QMainWindow(parent), guard_(guard), window_(std::move(window)) {
    setObjectName("mainWindow");
    setWindowTitle("Moorwick");
    // A pointer from `open` or `find` dangles once its window has closed, so don't keep it across
    // turns of the event loop.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(firstSize());
    setCentralWidget(new BootstrapView(bootstrap, this, window_));
}

QSize MainWindow::firstSize(QSize available) {
    const QSize room(static_cast<int>(available.width() * largestShareOfScreen),
                     static_cast<int>(available.height() * largestShareOfScreen));
    // Width and height are limited separately, so the proportions may change: a free area of 2560
    // × 800 gives 1440 × 720.
    return QSize(defaultWidth, defaultHeight).boundedTo(room);
}

QSize MainWindow::firstSize() const {
    // The desktop does not shrink a window that is larger than its screen, so a small screen
    // would show the window's right and bottom edges nowhere.
    const QScreen* shown = screen();
    return shown ? firstSize(shown->availableGeometry().size()) : QSize(defaultWidth, defaultHeight);
}

void MainWindow::setContext(Bootstrap* bootstrap, QuitGuard* guard) {
    contextBootstrap = bootstrap;
    contextGuard = guard;
}

MainWindow* MainWindow::find(const WindowID& window) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* main = qobject_cast<MainWindow*>(widget); main && main->windowID() == window) {
            return main;
        }
    }
    return nullptr;
}

MainWindow* MainWindow::open(const WindowID& window) {
    if (MainWindow* existing = find(window)) {
        existing->bringToFront();
        return existing;
    }
    if (contextBootstrap == nullptr || contextGuard == nullptr) {
        return nullptr;
    }
    auto* made = new MainWindow(*contextBootstrap, *contextGuard, window);
    made->show();
    return made;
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
        // Qt counts a minimized window as visible, so it still keeps the application open; a
        // hidden one does not.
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
    // Closing again while a question is up adds no second one: the guard ignores requests until it
    // has answered.
    guard_.lastWindowWillClose();
}

}  // namespace kestrow
