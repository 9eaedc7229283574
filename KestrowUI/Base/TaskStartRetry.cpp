#include "KestrowUI/Base/TaskStartRetry.h"

#include "KestrowBase/Task.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>

namespace kestrow::background {

namespace {

// One retry is due at a time; a start that fails again asks for the next.
std::atomic<bool> retryDue = false;

}  // namespace

void retryWaitingTaskStarts(std::chrono::milliseconds pause) {
    Task::setWaitingTasksWatcher([pause] {
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr || retryDue.exchange(true)) return;
        QMetaObject::invokeMethod(
            application,
            [pause, application] {
                QTimer::singleShot(pause, application, [] {
                    retryDue = false;
                    Task::startWaitingTasks();
                });
            },
            Qt::QueuedConnection);
    });
}

}  // namespace kestrow::background
