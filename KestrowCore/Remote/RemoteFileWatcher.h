#pragma once

#include "KestrowBase/Stream.h"
#include "KestrowBase/Time.h"
#include "KestrowCore/Git/GitMachineWatching.h"
#include "KestrowCore/Remote/RemoteWatchLists.h"
#include "KestrowCore/Remote/RemoteWatchUpdate.h"
#include "KestrowModel/ProjectFileEvent.h"
#include "KestrowModel/RemoteRunning.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrow {

// The live changes of folders and files on one machine. It touches no file itself: what its
// subscribers follow is counted into the machine's watch lists, which the watch channel lists
// and stats every tick, and every tick its mirror applies comes back here as at most one event
// per subscriber, in the form this computer's watcher gives. It also tells which followed
// folders are big enough to be listed only every few full listings, and the mirror when some
// subscriber wants the channel to tick fast.
//
// Safe from any thread. One lock guards its fields; the only nesting is this lock, then the
// lists' own. Subscribers' streams are fed and the mirror's callback is called with no lock held.
class RemoteFileWatcher final : public GitMachineWatching, public std::enable_shared_from_this<RemoteFileWatcher> {
public:
    using Now = std::function<Date()>;

    // A folder with more entries than this is listed less often; a counted one falls back below
    // smallAgain, so one hovering around the limit does not flip every tick.
    static constexpr std::int64_t bigFolder = 5000;
    static constexpr std::int64_t smallAgain = 4500;

    struct FolderStatus {
        std::optional<std::int64_t> entryCount{};
        // Full listings of the channel per listing of this folder.
        std::int64_t listedEvery = 1;
        bool isMissing = false;
        // Listed, and the dirs list in force on the machine already holds it.
        bool isListed = false;
        bool operator==(const FolderStatus&) const = default;
    };

    // None given: lists with their standard settings, and the system's wall clock.
    static std::shared_ptr<RemoteFileWatcher> make(std::shared_ptr<RemoteWatchLists> lists = nullptr, Now now = nullptr);
    RemoteFileWatcher(const RemoteFileWatcher&) = delete;
    RemoteFileWatcher& operator=(const RemoteFileWatcher&) = delete;

    const std::shared_ptr<RemoteWatchLists>& lists() const { return lists_; }

    // The owner's hooks: called after a subscription change flipped keepsFastTick.
    void setWatchingChanged(std::function<void()> callback);
    void setChannelTicksFast(bool fast);
    void connected(std::shared_ptr<RemoteRunning> remote, const std::optional<std::string>& runtimeFolder);
    void disconnected();

    // Changes in those folders' entries and at those files, for as long as the consumer reads.
    // Paths the lists cannot carry are left out; with none left the stream has already ended.
    Stream<ProjectFileEvent> events(const std::vector<std::string>& folders, const std::vector<std::string>& files,
                                    bool keepsFastTick);
    Stream<ProjectFileEvent> eventsUnder(const std::vector<std::string>& folders) { return events(folders, {}, true); }
    Stream<ProjectFileEvent> eventsFiles(const std::vector<std::string>& files) { return events({}, files, true); }

    Stream<ProjectFileEvent> gitEvents(const std::vector<std::string>& folders,
                                       const std::vector<std::string>& files) override {
        return events(folders, files, false);
    }
    bool isAtFastTick() const override { return channelIsAtFastTick(); }

    bool keepsFastTick() const;
    bool channelIsAtFastTick() const;
    bool isWatching() const;
    std::optional<FolderStatus> status(const std::string& folder) const;

    // One applied tick, from the mirror's own serial context.
    void receive(const RemoteWatchUpdate& update);

private:
    struct Subscriber {
        std::set<std::string> folders;
        std::set<std::string> files;
        bool keepsFastTick = false;
        Stream<ProjectFileEvent>::Continuation continuation;
    };
    struct Folder {
        std::optional<std::int64_t> entryCount{};
        bool isMissing = false;
        bool isListed = false;
    };
    // One subscriber's changes of one update: each path once, its flags joined.
    struct Batch {
        std::vector<std::string> order{};
        std::map<std::string, FileChangeFlags> flags{};
        void add(const std::string& path, FileChangeFlags more);
    };
    using Verdicts = std::vector<std::pair<std::string, bool>>;
    using Deliveries = std::vector<std::pair<Stream<ProjectFileEvent>::Continuation, std::vector<ProjectFileChange>>>;

    RemoteFileWatcher(std::shared_ptr<RemoteWatchLists> lists, Now now);
    bool holdsFastTick() const;
    void ended(std::uint64_t key, const std::vector<std::string>& folders, const std::vector<std::string>& files);
    Verdicts noteFolders(const RemoteWatchedUpdate& watched, std::vector<std::string>& newlyMissing);
    std::map<std::uint64_t, Batch> batches(const RemoteWatchedUpdate& watched,
                                           const std::vector<std::string>& newlyMissing) const;
    void addToFollowers(std::map<std::uint64_t, Batch>& batches, const std::string& folder, const std::string& path,
                        FileChangeFlags flags) const;

    const std::shared_ptr<RemoteWatchLists> lists_;
    const Now now_;

    mutable std::mutex lock_;
    std::uint64_t nextKey_ = 0;
    std::map<std::uint64_t, Subscriber> subscribers_;
    std::function<void()> watchingChanged_;
    bool channelTicksFast_ = false;
    std::map<std::string, Folder> folders_;
    std::optional<std::uint64_t> lastDirsGeneration_;
};

}  // namespace kestrow
