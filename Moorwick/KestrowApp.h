#pragma once

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kestrow {

class Bootstrap;
class InstanceHandover;
class MainWindow;
class QuitGuard;
class TerminationSignals;
class TimerAwaitableClock;

// The application: the one bootstrap and quit guard of the process, the quit requests taken from
// signals, and the main window, whose start-up view sets start-up off when it is first shown.
// Main thread only; made after the QApplication and gone before it.
class KestrowApp : public QObject {
    Q_OBJECT

public:
    // `argumentZero`: the path the program was started by, which tells the installed copy.
    explicit KestrowApp(const std::string& argumentZero);
    ~KestrowApp() override;

    // Shows the window, runs the event loop and, once it ends, finishes the termination.
    int exec();

    // The new copy to start once this application is gone: an update put in place at the quit
    // the person asked to relaunch for.
    const std::optional<std::filesystem::path>& relaunch() const { return relaunch_; }
    static bool startRelaunched(const std::filesystem::path& program);

    Bootstrap& bootstrap() { return *bootstrap_; }
    QuitGuard& quitGuard() { return *quitGuard_; }

private:
    static void finishCancelledWork();
    static void finishCancelledWaits();
    std::unique_ptr<TimerAwaitableClock> clock_;
    InstanceHandover* handover_ = nullptr;
    QuitGuard* quitGuard_ = nullptr;
    TerminationSignals* signals_ = nullptr;
    std::unique_ptr<Bootstrap> bootstrap_;
    // The first window; every main window deletes itself when it closes.
    QPointer<MainWindow> window_;
    std::optional<std::filesystem::path> relaunch_;
};

}  // namespace kestrow
