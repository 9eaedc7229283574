#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/FileSystemWatching.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kestrow {

// The watch side of a machine's mirror: it watches nothing itself; the mirror announces the
// remote paths whose copies changed once a change has settled, and each subscriber gets those
// under its folders. Safe from any thread; never yields while holding its lock.
class MirrorWatcher final : public FileSystemWatching, public std::enable_shared_from_this<MirrorWatcher> {
public:
    static std::shared_ptr<MirrorWatcher> make();

    Stream<FileChange> changes(const std::vector<std::filesystem::path>& roots) override;
    Stream<FileWatchEvent> events(const std::vector<std::filesystem::path>& roots,
                                  const std::vector<std::filesystem::path>& excluding) override;

    // Paths in normal form, all stamped with `date` and flagged `flags`.
    void announce(const std::set<std::string>& paths, Date date, FileChangeFlags flags = {});
    std::size_t subscriberCount() const;

private:
    struct Subscriber {
        std::vector<std::string> roots;
        std::vector<std::string> excluded;
        std::optional<Stream<FileChange>::Continuation> changes;
        std::optional<Stream<FileWatchEvent>::Continuation> events;
    };

    MirrorWatcher() = default;
    template <class Continuation>
    void add(Subscriber subscriber, Continuation& continuation);

    mutable std::mutex lock_;
    std::map<std::uint64_t, Subscriber> subscribers_;
    std::uint64_t nextKey_ = 0;
};

// A signal without a value: every fire reaches every current listener, each keeping the newest 8.
class MirrorSignal : public std::enable_shared_from_this<MirrorSignal> {
public:
    static std::shared_ptr<MirrorSignal> make();
    Stream<std::monostate> stream();
    void fire();

private:
    MirrorSignal() = default;
    std::mutex lock_;
    std::map<std::uint64_t, Stream<std::monostate>::Continuation> continuations_;
    std::uint64_t nextKey_ = 0;
};

}  // namespace kestrow
