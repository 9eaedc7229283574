#pragma once

#include "KestrowBase/EventHub.h"
#include "KestrowBase/Stream.h"
#include "KestrowBase/Task.h"
#include "KestrowUI/Base/InBackground.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrow {

// The one way a core stream reaches the interface: a worker reads the stream and each element
// is delivered on the main thread, in the stream's order, to `deliver`. The bridge ends when
// the stream ends or when `owner` is destroyed, whichever comes first; after that nothing more is
// delivered, also of elements already read. Ending by the owner does not wait for the worker:
// the stream is ended from the consumer's side, which wakes the worker blocked in next(), and
// the worker finishes on its own. Call on the main thread; nothing here blocks it.
template <class T>
void bridgeStream(QObject* owner, Stream<T> stream, std::type_identity_t<std::function<void(T)>> deliver);

// As above, with each element first made into what the main thread takes by `prepare`, on the
// worker: for work on an element that need not hold the main thread up. `prepare` must be safe
// to run on another thread.
template <class T, class U>
void bridgeStream(QObject* owner, Stream<T> stream, std::type_identity_t<std::function<U(T)>> prepare,
                  std::type_identity_t<std::function<void(U)>> deliver);
// As above; `ended` runs on the main thread once the stream ended by itself (not when the owner
// went), after everything read was delivered.
template <class T, class U>
void bridgeStream(QObject* owner, Stream<T> stream, std::type_identity_t<std::function<U(T)>> prepare,
                  std::type_identity_t<std::function<void(U)>> deliver, std::function<void()> ended);

// As the one above with `prepare`, with whatever was read and prepared since the last delivery
// handed over at once, in the stream's order: one call is waiting on the main thread at a time,
// and the elements that come meanwhile join it. For a stream whose every element changes what
// the views show: the views render once per delivery, not once per element.
template <class T, class U>
void bridgeStreamInBatches(QObject* owner, Stream<T> stream, std::type_identity_t<std::function<U(T)>> prepare,
                           std::type_identity_t<std::function<void(std::vector<U>)>> deliver);

// Subscribes to `hub` now (so every event posted after this call counts) and bridges the
// subscription as above.
template <class T>
void bridgeStream(QObject* owner, EventHub<T>& hub, std::type_identity_t<std::function<void(T)>> deliver,
                  StreamBuffering buffering = StreamBuffering::unbounded()) {
    bridgeStream<T>(owner, hub.subscribe(buffering), std::move(deliver));
}

namespace bridge {

// What the main thread keeps of one bridge; only the main thread touches it.
template <class T>
struct Link {
    QPointer<QObject> owner;
    std::function<void(T)> deliver;
    // Ends the stream read, whose elements may be of another type than those delivered.
    std::function<void()> endStream;
    std::optional<Task> reader;
    QMetaObject::Connection ownerGone;
    bool ended = false;
    std::function<void()> endedByItself;
};

template <class T>
void end(const std::shared_ptr<Link<T>>& link) {
    if (link->ended) {
        return;
    }
    link->ended = true;
    link->endStream();
    if (link->reader) {
        link->reader->cancelAndDetach();
    }
    // Drops the connection's hold on the link; the caller keeps it until it returns.
    QObject::disconnect(link->ownerGone);
}

template <class T>
void deliverOne(const std::weak_ptr<Link<T>>& weakLink, T value) {
    auto link = weakLink.lock();
    if (!link || link->ended || link->owner.isNull()) {
        return;
    }
    link->deliver(std::move(value));
}

template <class T, class U>
void readToTheEnd(Stream<T>& stream, const std::function<U(T)>& prepare, const std::weak_ptr<Link<U>>& link) {
    while (auto value = stream.next()) {
        // Boxed, since the queued call must be copyable and U may not be.
        auto boxed = std::make_shared<U>(prepare(std::move(*value)));
        background::onMainThread([link, boxed] { deliverOne<U>(link, std::move(*boxed)); });
    }
    background::onMainThread([link] {
        if (auto alive = link.lock()) {
            const bool byItself = !alive->ended && !alive->owner.isNull();
            end<U>(alive);
            if (byItself && alive->endedByItself) alive->endedByItself();
        }
    });
}

// What a batching reader has prepared and not yet handed over; shared by the reader and the
// main thread's call that takes it.
template <class U>
struct Waiting {
    std::mutex mutex;
    std::vector<U> values;
    bool isPosted = false;
};

template <class U>
void deliverWaiting(const std::weak_ptr<Link<std::vector<U>>>& link, const std::shared_ptr<Waiting<U>>& waiting) {
    std::vector<U> taken;
    {
        std::lock_guard lock(waiting->mutex);
        taken.swap(waiting->values);
        waiting->isPosted = false;
    }
    if (!taken.empty()) deliverOne<std::vector<U>>(link, std::move(taken));
}

template <class T, class U>
void readInBatches(Stream<T>& stream, const std::function<U(T)>& prepare, const std::weak_ptr<Link<std::vector<U>>>& link) {
    auto waiting = std::make_shared<Waiting<U>>();
    while (auto value = stream.next()) {
        U prepared = prepare(std::move(*value));
        bool posting = false;
        {
            std::lock_guard lock(waiting->mutex);
            waiting->values.push_back(std::move(prepared));
            posting = !std::exchange(waiting->isPosted, true);
        }
        if (posting) background::onMainThread([link, waiting] { deliverWaiting<U>(link, waiting); });
    }
    background::onMainThread([link, waiting] {
        deliverWaiting<U>(link, waiting);
        if (auto alive = link.lock()) end<std::vector<U>>(alive);
    });
}

// Makes the main thread's side of a bridge and starts `read` on a worker with the stream.
template <class T, class D>
void start(QObject* owner, Stream<T> stream, std::function<void(D)> deliver, std::function<void()> ended,
           std::function<void(Stream<T>&, const std::weak_ptr<Link<D>>&)> read) {
    if (owner == nullptr) {
        return;  // nobody to deliver to; dropping the stream ends it
    }
    auto link = std::make_shared<Link<D>>();
    link->owner = owner;
    link->deliver = std::move(deliver);
    link->endedByItself = std::move(ended);
    link->endStream = [handle = stream.endHandle()] { handle.end(); };
    // The connection holds the link for as long as the bridge runs.
    link->ownerGone = QObject::connect(owner, &QObject::destroyed, [link] { end<D>(link); });
    auto reading = std::make_shared<Stream<T>>(std::move(stream));
    std::weak_ptr<Link<D>> weakLink = link;
    link->reader.emplace(Task::unparented([reading, read = std::move(read), weakLink] { read(*reading, weakLink); },
                                          "StreamBridge"));
}

}  // namespace bridge

template <class T, class U>
void bridgeStream(QObject* owner, Stream<T> stream, std::type_identity_t<std::function<U(T)>> prepare,
                  std::type_identity_t<std::function<void(U)>> deliver) {
    bridgeStream<T, U>(owner, std::move(stream), std::move(prepare), std::move(deliver), {});
}

template <class T, class U>
void bridgeStream(QObject* owner, Stream<T> stream, std::type_identity_t<std::function<U(T)>> prepare,
                  std::type_identity_t<std::function<void(U)>> deliver, std::function<void()> ended) {
    bridge::start<T, U>(owner, std::move(stream), std::move(deliver), std::move(ended),
                        [prepare = std::move(prepare)](Stream<T>& reading, const std::weak_ptr<bridge::Link<U>>& link) {
                            bridge::readToTheEnd<T, U>(reading, prepare, link);
                        });
}

template <class T, class U>
void bridgeStreamInBatches(QObject* owner, Stream<T> stream, std::type_identity_t<std::function<U(T)>> prepare,
                           std::type_identity_t<std::function<void(std::vector<U>)>> deliver) {
    bridge::start<T, std::vector<U>>(
        owner, std::move(stream), std::move(deliver), {},
        [prepare = std::move(prepare)](Stream<T>& reading, const std::weak_ptr<bridge::Link<std::vector<U>>>& link) {
            bridge::readInBatches<T, U>(reading, prepare, link);
        });
}

template <class T>
void bridgeStream(QObject* owner, Stream<T> stream, std::type_identity_t<std::function<void(T)>> deliver) {
    bridgeStream<T, T>(owner, std::move(stream), [](T value) { return value; }, std::move(deliver));
}

}  // namespace kestrow
