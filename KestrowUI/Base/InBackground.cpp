#include "KestrowUI/Base/InBackground.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

namespace kestrow::background {

namespace {

// Core calls block (a command run, a store transaction, a remote round trip), so the pool is
// sized for waiting threads rather than for processors.
constexpr int poolThreads = 32;

}  // namespace

QThreadPool& pool() {
    // Never destroyed: a job still blocked at exit must not hold the process up in a destructor.
    static QThreadPool* const instance = [] {
        auto* made = new QThreadPool();
        made->setObjectName("inBackground");
        made->setMaxThreadCount(poolThreads);
        return made;
    }();
    return *instance;
}

void onMainThread(std::function<void()> deliver) {
    // The application object lives on the main thread; calls queued on it from one thread run
    // in the order they were queued.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(deliver), Qt::QueuedConnection);
}

void startOnPool(std::function<void()> run) {
    pool().start(std::move(run));
}

}  // namespace kestrow::background
