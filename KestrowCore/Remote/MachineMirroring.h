#pragma once

#include "KestrowBase/Stream.h"
#include "KestrowCore/Remote/HostingTick.h"
#include "KestrowCore/Remote/MirrorSession.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/FileSystemWatching.h"
#include "KestrowModel/MachineStatus.h"
#include "KestrowModel/ProcessInspecting.h"
#include "KestrowModel/TransferPace.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace kestrow {

class RemoteFileWatcher;

// The copy of one machine's transcripts on this computer, as the machine service drives it: told
// when a connection is committed and when it is gone, asked to fetch now, and deleted with its
// machine. Its files, watcher and process inspector are what the machine's providers read.
// Safe from any thread; every call may block.
class MachineMirroring {
public:
    virtual ~MachineMirroring() = default;

    virtual void connected(const MirrorSession& session) = 0;
    virtual void disconnected() = 0;
    // Throws what made the fetch fail.
    virtual void refreshNow() = 0;
    // Throws when the copy could not be deleted.
    virtual void erase() = 0;

    virtual std::shared_ptr<const FileSystemReading> fileSystem() const = 0;
    virtual std::shared_ptr<FileSystemWatching> watcher() const = 0;
    virtual std::shared_ptr<const ProcessInspecting> processInspector() const = 0;
    // A new subscription to the machine's hosting ticks (see HostingTickCast); a mirror that
    // watches nothing gives a stream that has ended.
    virtual Stream<HostingTick> hostingTicks() { return Stream<HostingTick>::finished(); }
    // A new subscription with one value each time the machine's watch channel ended.
    virtual Stream<std::monostate> channelEnded() { return Stream<std::monostate>::finished(); }
    // The watch of project folders and files on the machine; none where the mirror has none.
    virtual std::shared_ptr<RemoteFileWatcher> fileWatcher() const { return nullptr; }

    // Progress, pacing and roots; a mirror that copies nothing keeps the defaults.
    // A new subscription to the copy's progress, the current progress first.
    virtual Stream<MirrorProgress> progress() { return Stream<MirrorProgress>::finished(); }
    // What the hosting tells the mirror to pace itself by (either may block): a terminal view of
    // one of the machine's sessions is attached (or none is any more), so the mirror's batches and
    // the transfers it paces keep to a share of the link.
    virtual void setViewerAttached(bool) {}
    // The machine runs sessions of this application (or no longer does): its watch ticks faster.
    virtual void setHostsSessions(bool) {}
    // A file transfer over the machine's link begins: the pace its bytes are to keep, until
    // endTransfer with that pace (also when the transfer failed). None: unpaced.
    virtual std::optional<TransferPace> beginTransfer(std::int64_t /*allowance*/) { return std::nullopt; }
    virtual void endTransfer(const std::shared_ptr<OutputPace>&) {}
    // Each declared transcript root to the path the machine's kernel names it by, as last reported.
    virtual std::map<std::string, std::string> physicalRoots() const { return {}; }
};

}  // namespace kestrow
