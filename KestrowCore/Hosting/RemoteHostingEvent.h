#pragma once

#include "KestrowBase/EventHub.h"
#include "KestrowCore/Hosting/HostedSurvey.h"
#include "KestrowModel/MachineID.h"

#include <variant>

namespace kestrow {

// What the machine side tells the runner about a machine's hosting.
struct RemoteHostingEvent {
    // A connection to the machine was made and what the machine holds was adopted.
    struct Adopted {
        MachineID machine;
        HostedSurvey survey;
        bool operator==(const Adopted&) const = default;
    };
    // The machine answered on its current connection; whether it listed its sessions completely.
    struct Answered {
        MachineID machine;
        bool listedCompletely = false;
        bool operator==(const Answered&) const = default;
    };

    std::variant<Adopted, Answered> kind;

    template <class T>
    const T* as() const {
        return std::get_if<T>(&kind);
    }
    bool operator==(const RemoteHostingEvent&) const = default;
};

// The process manager's fan-out of hosting events: every subscriber keeps every event until read.
using RemoteEventHub = EventHub<RemoteHostingEvent>;

}  // namespace kestrow
