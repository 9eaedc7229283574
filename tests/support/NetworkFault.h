#pragma once

#include "tests/support/TestMachine.h"

#include <chrono>
#include <optional>
#include <string>

namespace kestrow::testing {

// A network of a test's own between this computer and a test machine: a network namespace for
// the machine's sshd, joined to this computer by a veth pair with link-local addresses only, and
// nftables rules inside it that cut the link or lose packets. Needs root (as the test machine
// does); failures to set it up fail the test. Everything goes with the fixture.
//
// With a delay the ends are instead two taps, each on a hub (vde_switch) of its own, and the two
// hubs are joined by a wirefilter that holds every frame that long in each direction (this
// kernel has no netem), so a round trip takes twice the delay.
class NetworkFault {
public:
    explicit NetworkFault(std::chrono::milliseconds delayEachWay = {});
    ~NetworkFault();
    NetworkFault(const NetworkFault&) = delete;
    NetworkFault& operator=(const NetworkFault&) = delete;

    // What the test machine is given to live behind this network.
    TestMachine::Network network() const { return {namespace_, machineAddress_}; }

    // Every packet to and from the machine is dropped, as on a lost link.
    void partition();
    // As partition(), but a new connection is refused at once (as by a router that knows the
    // machine is down), so that tries to connect fail without waiting for their time-out.
    void partitionRefusingNewConnections();
    // That share of the packets reaching the machine is dropped.
    void lose(int percent);
    // The link works again.
    void heal();

private:
    bool joinByVeth(const std::string& machineLink);
    bool joinByDelayingHubs(const std::string& machineLink, std::chrono::milliseconds delayEachWay);
    void endHubs();
    void rules(const std::string& verdicts);

    // The hubs' sockets and pid files, when the link is delayed.
    std::optional<TempDir> hubs_;

    std::string namespace_;
    std::string hostLink_;
    std::string hostAddress_;
    std::string machineAddress_;
};

}  // namespace kestrow::testing
