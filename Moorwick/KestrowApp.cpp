#include "Moorwick/KestrowApp.h"

#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/InOwnThread.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Updates/AppUpdates.h"
#include "KestrowUI/Updates/UpdatePrompt.h"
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
#include <QThreadPool>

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

AppUpdates::Copy copyOf(const std::optional<Bundle>& bundle) {
    AppUpdates::Copy copy;
    if (!bundle) return copy;
    copy.bundle = bundle->url();
    copy.feed = bundle->manifestText("updateFeed");
    copy.publicKey = bundle->manifestText("updatePublicKey");
    copy.build = bundle->version();
    copy.version = bundle->shortVersion().value_or(bundle->version().value_or(std::string()));
    return copy;
}

// Reads the copy and looks at its folders in the background, removes the copy an update
// replaced, then makes the updater that "Check for Updates…" and the quit use.
void startUpdates(std::optional<Bundle> bundle) {
    auto body = [bundle = std::move(bundle)](std::stop_token) -> QCoro::Task<> {
        auto decide = [bundle] {
            AppUpdates::Copy copy = copyOf(bundle);
            AppUpdates::removeLeftovers(copy.bundle, copy.build);
            AppUpdates::Availability availability = AppUpdates::availability(copy);
            return std::pair(std::move(copy), std::move(availability));
        };
        auto decided = co_await inBackground(decide);
        if (!decided.second.available()) Log::ui.info("updates: {}", *decided.second.unavailableBecause);
        auto updates = std::make_shared<AppUpdates>(std::move(decided.first), std::move(decided.second));
        updates->setAnswers([weak = std::weak_ptr<AppUpdates>(updates)](const AppUpdates::Status& status) {
            if (auto updates = weak.lock()) UpdatePrompt::show(updates, status, QApplication::activeWindow());
        });
        AppUpdates::share(std::move(updates));
    };
    detachUITask(UITask(std::move(body), "update start"));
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
    startUpdates(bundle);
    // A staged update takes the copy's place once the event loop has ended, whatever ended it.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [] {
        if (const auto& updates = AppUpdates::shared().get()) updates->swapAtQuit();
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

// The terminals' waits for output run on threads of their own and end when their views go with
// the bootstrap; a core call under way on the pool when the program ended (start-up's, a theme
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

int KestrowApp::exec() {
    window_->show();
    const int code = QApplication::exec();
    quitGuard_->finishAfterEventLoop();
    return code;
}

}  // namespace kestrow
