/*
 * Runs a render under tracking and queues the next one when something it read changes; each render
 * follows its reads anew, since a tracking fires only once.
 */
#include "KestrowUI/Base/ObservedRender.h"

#include "KestrowUI/Base/Observable.h"

#include <QPointer>

#include <utility>

namespace kestrow {

ObservedRender::ObservedRender(QObject* owner, std::function<void()> render)
    : QObject(owner), render_(std::move(render)) {
    renderNow();
}

void ObservedRender::renderNow() {
    scheduled_ = false;
    // Raised before tracking starts: once renderNow() has gone from 3 to 4, a change or a queued
    // call still carrying 3 matches nothing and is dropped.
    std::uint64_t generation = ++generation_;
    QPointer<ObservedRender> self(this);
    withObservationTracking(render_, [self, generation] {
        if (self) {
            self->scheduleRender(generation);
        }
    });
}

void ObservedRender::scheduleRender(std::uint64_t generation) {
    if (generation != generation_ || scheduled_) {
        return;
    }
    scheduled_ = true;
    // Queued on this object: a call still waiting when it is destroyed is dropped by Qt.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (scheduled_ && generation == generation_) {
                renderNow();
            }
        },
        Qt::QueuedConnection);
}

}  // namespace kestrow
