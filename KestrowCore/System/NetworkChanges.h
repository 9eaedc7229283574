#pragma once

#include "KestrowBase/Stream.h"

namespace kestrow {

// One change of this computer's network; it carries no value.
struct NetworkChange {
    bool operator==(const NetworkChange&) const = default;
};

namespace NetworkChanges {

// A stream with one element for each change of the network, from rtnetlink's link and address
// events, read on a task of its own ("co.hollowbay.Kestrow.network").
//
// The network is usable while an interface other than loopback is up, has its carrier and holds
// an address beyond its own link. The network as it stood when the stream was made gives no
// element. After that, every change of the usable interfaces or their addresses gives one while
// the network is usable (another network, another address), and a change to an unusable network
// gives one only when the network was usable before.
//
// Each call watches on its own; the stream never finishes by itself, and ending the consumer's
// side stops the watch and closes its sockets. It watches the network namespace of the calling
// thread.
Stream<NetworkChange> stream();

}  // namespace NetworkChanges

}  // namespace kestrow
