#pragma once

// moc cannot read the standard library's concepts; it needs none of this.
#ifndef Q_MOC_RUN
#include "KestrowUI/Common/WindowID.h"
#endif

#include <QMainWindow>

namespace kestrow {

class Bootstrap;
class QuitGuard;

// A main window of the application, showing the start-up view (and through it the root view of
// its window's model). Every main window is deleted when it closes. Closing the last open main
// window is a request to quit, which the quit guard answers; the window stays while it does.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // The first size of a window without a saved frame, within the screen's free area.
    static constexpr int defaultWidth = 1440;
    static constexpr int defaultHeight = 900;
    // Of that area the first window takes at most this share each way: the window manager puts
    // its frame and title bar around the window, which a window as large as the area would push
    // off the screen (at 125 % text a 1600 × 1000 screen has room for 1280 × 800 only).
    static constexpr double largestShareOfScreen = 0.9;

    // The first size within a screen's free area.
    static QSize firstSize(QSize available);

    MainWindow(Bootstrap& bootstrap, QuitGuard& guard, WindowID window = WindowID::primary(), QWidget* parent = nullptr);

    const WindowID& windowID() const { return window_; }

    // Where windows opened later take their start-up object and quit guard from; set once by the
    // application.
    static void setContext(Bootstrap* bootstrap, QuitGuard* guard);
    // Brings the window of an identifier forward, opening it when it is not open.
    static MainWindow* open(const WindowID& window);
    // The open main window of an identifier, if any.
    static MainWindow* find(const WindowID& window);

    // Brings the window to the front, as a second instance asks.
    void bringToFront();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QSize firstSize() const;
    // Whether another main window is open besides this one.
    bool othersAreOpen() const;

    QuitGuard& guard_;
    WindowID window_;
};

}  // namespace kestrow
