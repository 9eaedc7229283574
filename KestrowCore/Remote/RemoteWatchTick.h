#pragma once

#include "KestrowCore/Remote/RemoteWatchChange.h"
#include "KestrowCore/Remote/RemoteWatchSection.h"
#include "KestrowCore/Remote/RemoteWatchedTick.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrow {

// One tick of a machine's watch channel, as read.
struct RemoteWatchTick {
    std::int64_t number = 0;
    bool isFull = false;
    bool isComplete = false;
    std::int64_t dropped = 0;
    std::vector<RemoteWatchChange> changes{};
    std::vector<std::string> denied{};
    std::vector<std::string> folders{};
    std::set<RemoteWatchSection> failed{};
    // Declared root to physical path.
    std::map<std::string, std::string> resolved{};
    // Present only on a tick of the live channel, which carries the watched folders and files.
    std::optional<RemoteWatchedTick> watched{};

    // The sections that say which processes, panes and launches live there.
    static constexpr std::array<RemoteWatchSection, 4> processSections{RemoteWatchSection::pid, RemoteWatchSection::pane,
                                                                       RemoteWatchSection::agent, RemoteWatchSection::fd};
    bool processesAreComplete() const {
        for (RemoteWatchSection section : processSections) {
            if (failed.contains(section)) return false;
        }
        return true;
    }
    bool registerIsComplete() const { return !failed.contains(RemoteWatchSection::small); }
    bool listingIsComplete() const { return !failed.contains(RemoteWatchSection::file); }

    bool operator==(const RemoteWatchTick&) const = default;
};

}  // namespace kestrow
