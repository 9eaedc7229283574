#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowCore/Mirror/MirrorPlanner.h"
#include "KestrowCore/Mirror/MirrorSaveUrgency.h"
#include "KestrowCore/Mirror/MirrorTable.h"
#include "KestrowCore/Mirror/RemoteFetchRequest.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace kestrow {

// The mirror's changes of its local copies: fetched chunks applied for their plan, copies
// appended to, incoming files written and moved into place, empty and register copies, times,
// removals. Files change first and the state second, the table's lock never held across a file
// operation. Used by the mirror alone, one call at a time (its own lock guards it).
class MirrorWriter {
public:
    struct Configuration {
        std::string machine;
        std::shared_ptr<MirrorTable> table;
        // Whether the mirror folder's file system tells names apart by case: where it does, two
        // remote names that differ only in case are both copied.
        bool caseSensitive = true;
        std::function<void(MirrorSaveUrgency)> markDirty = [](MirrorSaveUrgency) {};
        // This computer's present time, seconds since 1970.
        std::function<double()> now;
        // The greatest time given to a copy of the loaded state (not of kind "small").
        double latestCopyTime = 0;
    };

    explicit MirrorWriter(Configuration configuration);

    // True when the chunk moved the file forward.
    bool apply(const RemoteFetchChunk& chunk, const MirrorPlanned& planned);
    bool appendToCopy(const std::string& path, const Bytes& data, std::int64_t offset, std::int64_t expecting,
                      std::uint64_t inode);
    bool appendToIncoming(const std::string& path, const std::string& name, const Bytes& data, std::int64_t offset,
                          std::int64_t expecting, const std::optional<MirrorState::Incoming>& fresh);
    void promote(const std::string& path);
    void createEmpty(const std::string& path);
    void touch(const std::string& path, double remoteTime);
    void dropIncoming(const std::string& path);
    void remove(const std::string& path);
    void writeSmall(const std::string& path, const std::string& content, double clockSkew);
    void dropSmall(const std::string& key);
    // Another copied file of the same folder has the same name but for case (only where the
    // mirror folder ignores case).
    bool collides(const std::string& path);
    // What the planner found unreadable.
    void forgetCopy(const std::string& path);

    // Bookkeeping the rest of the mirror reads and empties.
    std::set<std::string> changedPaths;
    bool copiesChanged = false;
    bool listingsChanged = false;
    std::map<std::string, MirrorState::Stat> awaitingTick;
    double latestCopyTime() const { return latestCopyTime_; }

private:
    std::optional<MirrorState::Entry> entryOf(const std::string& path);
    double copyTime(double remote, std::optional<double> previous);
    double raised(double time);
    // The modification time a copy of this entry is given.
    double timeOfCopy(const MirrorState::Entry& entry);
    void refuseCollision(const std::string& path);
    // One more unusable fetch of this listing; at three the file is given up on until it changes.
    // Answers the count before it.
    int countFailure(const std::string& path, const std::optional<MirrorState::Stat>& listed, const char* reason);
    // A local write failed: counted as a failure of the listing, so a disk that is full or a name
    // this computer cannot hold does not bring the file again on every batch; logged once.
    void localWriteFailed(const std::string& path, const std::optional<MirrorState::Stat>& listed,
                          const char* what, const std::exception& error);

    Configuration configuration_;
    MirrorTable& table_;
    double latestCopyTime_;
};

}  // namespace kestrow
