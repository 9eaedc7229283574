#pragma once

namespace kestrow {

// The agent-hook area (proving an execution's conversation from its hooks, and the state signals
// the hooks would send) is not built. These types stand in its signatures; every requirement that
// would produce them reports the area as unimplemented.
struct IdentityEvidence {
    bool operator==(const IdentityEvidence&) const = default;
};

struct StateSignal {
    bool operator==(const StateSignal&) const = default;
};

}  // namespace kestrow
