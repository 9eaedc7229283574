#include "KestrowUI/Base/DocumentDisposal.h"

#include "KestrowBase/ThreadStartFailure.h"

#include <QMetaObject>
#include <QThread>

#include <cerrno>
#include <system_error>

#include <mutex>

namespace kestrow {

struct DocumentDisposal::State {
    mutable std::mutex mutex;
    std::size_t pending = 0;
};

DocumentDisposal::DocumentDisposal() : state_(std::make_shared<State>()) {}

DocumentDisposal::~DocumentDisposal() { finish(); }

void DocumentDisposal::letGo(std::shared_ptr<QObject> object) {
    if (!object || object.use_count() != 1) return;
    if (finished_) {
        object.reset();
        return;
    }
    if (!thread_) {
        thread_ = new QThread();
        thread_->setObjectName("documentDisposal");
        mailbox_ = new QObject();
        mailbox_->moveToThread(thread_);
        QObject::connect(thread_, &QThread::finished, mailbox_, &QObject::deleteLater);
        thread_->start(QThread::LowPriority);
        if (!thread_->isRunning()) {
            // No thread could be started: the document goes here, and the next one tries again.
            noteThreadStartFailure("letting documents go", "a document is let go on the thread that closes it",
                                   std::system_error(EAGAIN, std::generic_category()));
            delete mailbox_;
            mailbox_ = nullptr;
            delete thread_;
            thread_ = nullptr;
            object.reset();
            return;
        }
    }
    {
        std::lock_guard lock(state_->mutex);
        ++state_->pending;
    }
    // Its timers are stopped here and started again over there by a call posted to it, which
    // runs before the deletion posted after it to the same thread.
    object->moveToThread(thread_);
    QMetaObject::invokeMethod(
        mailbox_,
        [object = std::move(object), state = state_]() mutable {
            object.reset();
            std::lock_guard lock(state->mutex);
            --state->pending;
        },
        Qt::QueuedConnection);
}

void DocumentDisposal::finish() {
    if (finished_) return;
    finished_ = true;
    if (!thread_) return;
    // Posted after every deletion, so it ends the thread once they are done.
    QThread* thread = thread_;
    QMetaObject::invokeMethod(mailbox_, [thread] { thread->quit(); }, Qt::QueuedConnection);
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    mailbox_ = nullptr;
}

std::size_t DocumentDisposal::pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->pending;
}

}  // namespace kestrow
