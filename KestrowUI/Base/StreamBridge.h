#pragma once

#include "KestrowBase/EventHub.h"
#include "KestrowBase/Stream.h"
#include "KestrowBase/Task.h"
#include "KestrowUI/Base/InBackground.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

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

}  // namespace bridge

template <class T, class U>
void bridgeStream(QObject* owner, Stream<T> stream, std::type_identity_t<std::function<U(T)>> prepare,
                  std::type_identity_t<std::function<void(U)>> deliver) {
    bridgeStream<T, U>(owner, std::move(stream), std::move(prepare), std::move(deliver), {});
}

template <class T, class U>
void bridgeStream(QObject* owner, Stream<T> stream, std::type_identity_t<std::function<U(T)>> prepare,
                  std::type_identity_t<std::function<void(U)>> deliver, std::function<void()> ended) {
    if (owner == nullptr) {
        return;  // nobody to deliver to; dropping the stream ends it
    }
    auto link = std::make_shared<bridge::Link<U>>();
    link->owner = owner;
    link->deliver = std::move(deliver);
    link->endedByItself = std::move(ended);
    link->endStream = [handle = stream.endHandle()] { handle.end(); };
    // The connection holds the link for as long as the bridge runs.
    link->ownerGone = QObject::connect(owner, &QObject::destroyed, [link] { bridge::end<U>(link); });
    auto reading = std::make_shared<Stream<T>>(std::move(stream));
    std::weak_ptr<bridge::Link<U>> weakLink = link;
    link->reader.emplace(Task::unparented(
        [reading, prepare = std::move(prepare), weakLink] { bridge::readToTheEnd<T, U>(*reading, prepare, weakLink); },
        "StreamBridge"));
}

template <class T>
void bridgeStream(QObject* owner, Stream<T> stream, std::type_identity_t<std::function<void(T)>> deliver) {
    bridgeStream<T, T>(owner, std::move(stream), [](T value) { return value; }, std::move(deliver));
}

}  // namespace kestrow
