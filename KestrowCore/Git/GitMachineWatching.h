#pragma once

#include "KestrowBase/Stream.h"
#include "KestrowModel/ProjectFileEvent.h"

#include <string>
#include <vector>

namespace kestrow {

// The watch of git's own files on a machine, through the machine's watch channel.
class GitMachineWatching {
public:
    virtual ~GitMachineWatching() = default;

    // The changes in those folders and at those files on the machine, for as long as the
    // consumer reads; the stream ends at once when there is nothing to watch.
    virtual Stream<ProjectFileEvent> gitEvents(const std::vector<std::string>& folders,
                                               const std::vector<std::string>& files) = 0;
    // Whether the watch channel reports at its fast pace now. Safe from any thread.
    virtual bool isAtFastTick() const = 0;
};

}  // namespace kestrow
