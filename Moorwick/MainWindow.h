#pragma once

#include <QMainWindow>

namespace kestrow {

class Bootstrap;
class QuitGuard;

// A main window of the application, showing the start-up view (and through it the root view).
// Closing the last open main window is a request to quit, which the quit guard answers; the
// window stays while it does.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int defaultWidth = 1440;
    static constexpr int defaultHeight = 900;

    MainWindow(Bootstrap& bootstrap, QuitGuard& guard, QWidget* parent = nullptr);

    // Brings the window to the front, as a second instance asks.
    void bringToFront();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Whether another main window is open besides this one.
    bool othersAreOpen() const;

    QuitGuard& guard_;
};

}  // namespace kestrow
