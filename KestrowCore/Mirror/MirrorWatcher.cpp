/*
 * Passes announced changes on to stream subscribers, and gives a second, valueless signal built
 * the same way. Each subscription is stored under a running key, and its termination handler
 * erases it again. Sending copies the subscribers under the lock and yields after releasing it, so
 * a handler that runs during a yield can take that lock. A subscriber that joins after the copy
 * was taken hears only of the next announcement.
 */
#include "KestrowCore/Mirror/MirrorWatcher.h"

#include "KestrowCore/Mirror/MirrorPath.h"

#include <algorithm>

namespace kestrow {

namespace {

// The folders are brought into the same normal form as the announced paths, since inside compares
// plain text.
std::vector<std::string> keysOf(const std::vector<std::filesystem::path>& urls) {
    std::vector<std::string> keys;
    for (const auto& url : urls) keys.push_back(MirrorPath::normal(url.string()));
    return keys;
}

bool inside(const std::string& path, const std::string& folder) {
    // The slash check keeps "/home/ab" out of "/home/a", while "/home/a/b" is inside it. "/" needs
    // its own case because the character after it is the start of a name and not a slash.
    return folder == "/" || path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

}  // namespace

std::shared_ptr<MirrorWatcher> MirrorWatcher::make() {
    // The constructor is private, which rules out make_shared, and weak_from_this in add needs a
    // shared owner.
    return std::shared_ptr<MirrorWatcher>(new MirrorWatcher());
}

template <class Continuation>
void MirrorWatcher::add(Subscriber subscriber, Continuation& continuation) {
    std::uint64_t key = 0;
    {
        std::lock_guard guard(lock_);
        key = nextKey_++;
        subscribers_.emplace(key, std::move(subscriber));
    }
    // A weak pointer, so that an open stream does not keep the watcher alive. The handler is set
    // after the lock is released, because it takes the same lock.
    std::weak_ptr<MirrorWatcher> weak = weak_from_this();
    continuation.setOnTermination([weak, key] {
        if (auto watcher = weak.lock()) {
            std::lock_guard guard(watcher->lock_);
            watcher->subscribers_.erase(key);
        }
    });
}

Stream<FileChange> MirrorWatcher::changes(const std::vector<std::filesystem::path>& roots) {
    auto [stream, continuation] = Stream<FileChange>::make(StreamBuffering::unbounded());
    add(Subscriber{keysOf(roots), {}, continuation, std::nullopt}, continuation);
    return std::move(stream);
}

Stream<FileWatchEvent> MirrorWatcher::events(const std::vector<std::filesystem::path>& roots,
                                             const std::vector<std::filesystem::path>& excluding) {
    auto [stream, continuation] = Stream<FileWatchEvent>::make(StreamBuffering::unbounded());
    add(Subscriber{keysOf(roots), keysOf(excluding), std::nullopt, continuation}, continuation);
    return std::move(stream);
}

void MirrorWatcher::announce(const std::set<std::string>& paths, Date date, FileChangeFlags flags) {
    if (paths.empty()) return;
    std::vector<Subscriber> subscribers;
    {
        std::lock_guard guard(lock_);
        for (const auto& [key, subscriber] : subscribers_) subscribers.push_back(subscriber);
    }
    for (const Subscriber& subscriber : subscribers) {
        std::vector<FileChange> changes;
        for (const std::string& path : paths) {
            const auto in = [&](const std::string& folder) { return inside(path, folder); };
            if (!std::any_of(subscriber.roots.begin(), subscriber.roots.end(), in)) continue;
            // An exclusion wins over a root: with root "/r" and "/r/tmp" excluded, "/r/tmp/x" is
            // not reported.
            if (std::any_of(subscriber.excluded.begin(), subscriber.excluded.end(), in)) continue;
            changes.push_back(FileChange{path, date, flags});
        }
        if (changes.empty()) continue;
        if (subscriber.changes) {
            // One yield per path here, but a single batch for the event stream below. This loop
            // has to come first, since the batch takes the vector away.
            for (const auto& change : changes) subscriber.changes->yield(change);
        }
        if (subscriber.events) subscriber.events->yield(FileWatchChanges{std::move(changes)});
    }
}

std::size_t MirrorWatcher::subscriberCount() const {
    std::lock_guard guard(lock_);
    return subscribers_.size();
}

std::shared_ptr<MirrorSignal> MirrorSignal::make() {
    return std::shared_ptr<MirrorSignal>(new MirrorSignal());
}

Stream<std::monostate> MirrorSignal::stream() {
    auto [stream, continuation] = Stream<std::monostate>::make(StreamBuffering::newest(8));
    std::uint64_t key = 0;
    {
        // Registered before the handler is set, so the key the handler erases is already in the
        // map.
        std::lock_guard guard(lock_);
        key = nextKey_++;
        continuations_.emplace(key, continuation);
    }
    std::weak_ptr<MirrorSignal> weak = weak_from_this();
    continuation.setOnTermination([weak, key] {
        if (auto signal = weak.lock()) {
            std::lock_guard guard(signal->lock_);
            signal->continuations_.erase(key);
        }
    });
    return std::move(stream);
}

void MirrorSignal::fire() {
    std::vector<Stream<std::monostate>::Continuation> listeners;
    {
        std::lock_guard guard(lock_);
        // Copied for the same reason as in announce: a listener that ends during a yield erases
        // itself from this map.
        for (const auto& [key, continuation] : continuations_) listeners.push_back(continuation);
    }
    for (const auto& listener : listeners) listener.yield(std::monostate{});
}

}  // namespace kestrow
