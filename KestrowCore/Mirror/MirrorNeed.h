#pragma once

#include "KestrowCore/Mirror/MirrorState.h"

#include <cstdint>
#include <variant>

namespace kestrow {

// What one mirrored file needs, from its entry alone. touch, promote and createEmpty are met on
// the local copies; append, continueIncoming and startIncoming need bytes from the machine.
struct MirrorNeed {
    // The copy holds every byte; only its time differs from the listing.
    struct Touch {
        double modified = 0;
        bool operator==(const Touch&) const = default;
    };
    struct Append {
        std::int64_t copyBytes = 0;
        bool operator==(const Append&) const = default;
    };
    struct ContinueIncoming {
        MirrorState::Incoming incoming;
        bool operator==(const ContinueIncoming&) const = default;
    };
    // The incoming file holds the whole file: it becomes the copy.
    struct Promote {
        MirrorState::Incoming incoming;
        bool operator==(const Promote&) const = default;
    };
    struct Nothing {
        bool operator==(const Nothing&) const = default;
    };
    struct CreateEmpty {
        bool operator==(const CreateEmpty&) const = default;
    };
    struct StartIncoming {
        bool operator==(const StartIncoming&) const = default;
    };

    std::variant<Touch, Append, ContinueIncoming, Promote, Nothing, CreateEmpty, StartIncoming> value;

    static MirrorNeed of(const MirrorState::Entry& entry);
    bool fetches() const;
    bool operator==(const MirrorNeed&) const = default;
};

}  // namespace kestrow
