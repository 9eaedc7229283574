#pragma once

#include "KestrowBase/EventHub.h"
#include "KestrowBase/Stream.h"
#include "KestrowCore/Remote/HostingTick.h"

#include <cstddef>

namespace kestrow {

// A machine's hosting ticks, fanned out to every subscriber. A subscriber that falls behind
// loses its oldest unread ticks, never the newest: each keeps at most `unreadLimit`.
// Safe from any thread; never waits.
class HostingTickCast {
public:
    static constexpr std::size_t unreadLimit = 16;

    Stream<HostingTick> stream() { return hub_.subscribe(StreamBuffering::newest(unreadLimit)); }
    void send(const HostingTick& tick) { hub_.post(tick); }

private:
    EventHub<HostingTick> hub_;
};

}  // namespace kestrow
