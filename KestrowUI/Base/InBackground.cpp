#include "KestrowUI/Base/InBackground.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <shared_mutex>

namespace kestrow::background {

namespace {

// Core calls block (a command run, a store transaction, a remote round trip), so the pool is
// sized for waiting threads rather than for processors. Waits without bound never come here
// (inOwnThread): however many terminals are open, the pool stays free for calls that end.
constexpr int poolThreads = 32;
// A burst of calls (every view of a restored window telling tmux its colours) must not leave its
// threads idling for long once it is over.
constexpr auto idleThreadExpiry = std::chrono::seconds(5);

}  // namespace

BackgroundPool& pool() {
    // Never destroyed: the jobs it holds at exit (one blocked, one still waiting) stay reachable,
    // and no destructor holds the process up for them.
    static BackgroundPool* const instance = new BackgroundPool(poolThreads, idleThreadExpiry);
    return *instance;
}

namespace {

// Posting to the main thread is open from the first post until the application starts its
// destruction. A worker may have seen the application alive and be posting just as it is torn
// down, while the event dispatcher goes: the application's clean-up waits for posts under way
// and shuts the gate first, so no post reaches a dispatcher on its way out.
std::shared_mutex& postingGate() {
    static std::shared_mutex* const gate = new std::shared_mutex();
    return *gate;
}

bool postingClosed = false;  // guarded by postingGate()

void closePosting() {
    std::unique_lock closing(postingGate());
    postingClosed = true;
}

QObject* mainThreadMailbox(QCoreApplication& application) {
    // Never destroyed, unlike the application object: a worker that posts while the application
    // is being destroyed at exit would find it half gone.
    static QObject* const instance = [&application] {
        auto* made = new QObject();
        made->setObjectName("onMainThread");
        if (made->thread() != application.thread()) made->moveToThread(application.thread());
        qAddPostRoutine(closePosting);
        return made;
    }();
    return instance;
}

// The deliveries not yet made. They are held here and not only by the events posted for them:
// the application drops the events still posted as it goes, and a delivery it never made would
// take with it the coroutine waiting for it, which nothing else holds.
struct Deliveries {
    std::mutex mutex;
    std::deque<std::function<void()>> waiting;
};

Deliveries& deliveries() {
    static Deliveries* const instance = new Deliveries();
    return *instance;
}

// Delivers those waiting as it starts, one by one from the front, so that an event loop run
// inside a delivery goes on in the same order. Those given meanwhile, by what these deliver among
// them, wait for their own events: they come at a later turn of the event loop.
void deliverWaiting() {
    std::size_t due = 0;
    {
        std::lock_guard holding(deliveries().mutex);
        due = deliveries().waiting.size();
    }
    for (; due > 0; --due) {
        std::function<void()> delivery;
        {
            std::lock_guard holding(deliveries().mutex);
            if (deliveries().waiting.empty()) return;
            delivery = std::move(deliveries().waiting.front());
            deliveries().waiting.pop_front();
        }
        delivery();
    }
}

}  // namespace

void onMainThread(std::function<void()> deliver) {
    // The mailbox lives on the main thread, and each of its events delivers, in the order they
    // were given, the deliveries waiting as it runs. A call that ends after the application has
    // gone (a wait cancelled at exit) has nobody to deliver to: its delivery stays waiting.
    {
        std::lock_guard holding(deliveries().mutex);
        deliveries().waiting.push_back(std::move(deliver));
    }
    std::shared_lock posting(postingGate());
    if (postingClosed) return;
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    QMetaObject::invokeMethod(mainThreadMailbox(*application), deliverWaiting, Qt::QueuedConnection);
}

void startOnPool(std::function<void()> run) {
    pool().start(std::move(run), nullptr);
}

void startOnPool(std::function<void()> run, BackgroundPool::Refusal refused) {
    pool().start(std::move(run), std::move(refused));
}

}  // namespace kestrow::background
