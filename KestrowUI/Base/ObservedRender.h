#pragma once

#include <QObject>

#include <cstdint>
#include <functional>

namespace kestrow {

// Keeps a view in step with what it shows: runs `render` under observation tracking at once,
// and again on the next turn of the event loop after anything it read has changed. Any number of
// writes before that turn give one render. It is a child of `owner`, so it stops when the owner
// is destroyed (and may be deleted earlier to stop). Main thread only; never blocks.
class ObservedRender final : public QObject {
public:
    ObservedRender(QObject* owner, std::function<void()> render);

    // Renders at once (and follows what this render reads), dropping a render already scheduled.
    void renderNow();
    // Renders on the next turn, as after a change of what it follows; for changes it cannot
    // observe. Any number of calls before that turn give one render.
    void renderSoon() { scheduleRender(generation_); }
    bool isScheduled() const { return scheduled_; }

private:
    void scheduleRender(std::uint64_t generation);

    std::function<void()> render_;
    // Which render's tracking may still schedule: an earlier render's change is stale.
    std::uint64_t generation_ = 0;
    bool scheduled_ = false;
};

}  // namespace kestrow
