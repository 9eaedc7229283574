#include "Moorwick/KestrowApp.h"

#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/InOwnThread.h"
#include "KestrowUI/Base/ModalKeyboard.h"
#include "KestrowUI/Base/PaintingThreads.h"
#include "KestrowUI/Base/TaskStartRetry.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Updates/AppUpdates.h"
#include "Moorwick/Bootstrap.h"
#include "Moorwick/Bundle.h"
#include "Moorwick/BundleRename.h"
#include "Moorwick/DesktopEntry.h"
#include "Moorwick/InstanceHandover.h"
#include "Moorwick/MainWindow.h"
#include "Moorwick/QuitGuard.h"
#include "Moorwick/SystemBootstrapSteps.h"
#include "Moorwick/TerminationSignals.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <signal.h>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

// How long the end of the application waits for cancelled waits to be delivered.
constexpr qint64 cancelledWaitsLimitMs = 2000;

std::optional<std::string> openCopy(const fs::path& copy) {
    const QString program = QString::fromStdString(Bundle(copy).programURL().string());
    if (!QProcess::startDetached(program, {})) {
        return "the program at " + program.toStdString() + " could not be started";
    }
    return std::nullopt;
}

void registerCopy(const Bundle& bundle) {
    const std::string identifier = bundle.identifier().value_or(std::string(Bundle::standardIdentifier));
    if (const int status = DesktopEntry::writeIfStale(bundle.programURL(), identifier); status != 0) {
        Log::ui.notice("the desktop entry could not be written: errno {}", status);
    }
}

}  // namespace

KestrowApp::KestrowApp(const std::string& argumentZero)
    : clock_(std::make_unique<TimerAwaitableClock>()),
      quitGuard_(new QuitGuard(std::make_shared<SystemWallClock>(), this)),
      signals_(new TerminationSignals(this)) {
    std::optional<Bundle> bundle = Bundle::main(argumentZero);
    const std::string identifier =
        bundle ? bundle->identifier().value_or(std::string(Bundle::standardIdentifier)) : std::string(Bundle::standardIdentifier);
    handover_ = new InstanceHandover(InstanceHandover::standardFolder(), identifier, this);

    quitGuard_->install();
    background::keepPaintingThreads();
    background::retryWaitingTaskStarts();
    keepKeyboardWithModalDialogs();
    // A staged update takes the copy's place once the event loop has ended, whatever ended it; a
    // relaunch the person asked for starts it once this instance has let go of its lock.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        const auto& updates = AppUpdates::shared().get();
        if (updates && updates->swapAtQuit()) relaunch_ = updates->relaunchProgram();
    });
    // SIGTERM comes from the desktop's logout or the system: nobody is there to answer.
    connect(signals_, &TerminationSignals::received, quitGuard_, [this](int signal) {
        if (signal == SIGTERM) {
            quitGuard_->terminateWithoutAsking();
        } else {
            quitGuard_->requestQuit();
        }
    });

    LaunchLocationGuard::Context guard;
    guard.handover = handover_;
    guard.clock = clock_.get();
    guard.homeFolder = SystemBootstrapSteps::homeDirectoryOfUser();
    guard.discard = &BundleRename::trash;
    guard.open = &openCopy;
    guard.terminate = [] { QuitGuard::terminate(); };
    guard.registerCopy = &registerCopy;
    bootstrap_ = std::make_unique<Bootstrap>(std::make_shared<SystemBootstrapSteps>(bundle, guard));

    MainWindow::setContext(bootstrap_.get(), quitGuard_);
    window_ = new MainWindow(*bootstrap_, *quitGuard_);
    connect(handover_, &InstanceHandover::raiseRequested, this, [] {
        Log::ui.info("a second instance asked for the window");
        MainWindow* front = MainWindow::find(WindowID::primary());
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (front == nullptr) front = qobject_cast<MainWindow*>(window);
        }
        if (front != nullptr) front->bringToFront();
    });
}

KestrowApp::~KestrowApp() {
    // Deleting one window may delete others it holds: look each up again.
    std::vector<QPointer<MainWindow>> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* main = qobject_cast<MainWindow*>(window)) windows.emplace_back(main);
    }
    for (const QPointer<MainWindow>& window : windows) {
        delete window.data();
    }
    MainWindow::setContext(nullptr, nullptr);
    AppUpdates::share(nullptr);
    finishCancelledWork();
    bootstrap_.reset();
    finishCancelledWork();
    finishCancelledWaits();
    // What the last of those calls posted on its way out.
    finishCancelledWork();
}

// A window's tasks are cancelled as it goes, but a cancelled wait wakes through an event posted
// to the main thread: after the event loop has returned nobody would deliver it, and the task
// (a stop notice's hide, a debounce) would stay suspended for good. Deliver what is posted.
void KestrowApp::finishCancelledWork() {
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

// The editor's watches of project folders wait on threads of their own and end when their
// stores go with the bootstrap; a core call under way on the pool when the program ended (start-up's, a theme
// load) delivers its answer only afterwards. Their coroutines end once those answers are
// delivered here, finding their owners gone. A wait that nothing cancelled is not waited for past
// the limit.
void KestrowApp::finishCancelledWaits() {
    QElapsedTimer waited;
    waited.start();
    const auto underWay = [] {
        return background::ownThreadCallsUnderWay() > 0 || background::pool().activeThreadCount() > 0;
    };
    while (underWay() && waited.elapsed() < cancelledWaitsLimitMs) {
        QThread::msleep(1);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

bool KestrowApp::startRelaunched(const fs::path& program) {
    if (QProcess::startDetached(QString::fromStdString(program.string()), {})) return true;
    Log::ui.error("update: the new copy at {} could not be started", Private{program.string()});
    return false;
}

int KestrowApp::exec() {
    window_->show();
    const int code = QApplication::exec();
    quitGuard_->finishAfterEventLoop();
    return code;
}

}  // namespace kestrow
