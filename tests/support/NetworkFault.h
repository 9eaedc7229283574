#pragma once

#include "tests/support/TestMachine.h"

#include <string>

namespace kestrow::testing {

// A network of a test's own between this computer and a test machine: a network namespace for
// the machine's sshd, joined to this computer by a veth pair with link-local addresses only, and
// nftables rules inside it that cut the link or lose packets. Needs root (as the test machine
// does); failures to set it up fail the test. Everything goes with the fixture.
class NetworkFault {
public:
    NetworkFault();
    ~NetworkFault();
    NetworkFault(const NetworkFault&) = delete;
    NetworkFault& operator=(const NetworkFault&) = delete;

    // What the test machine is given to live behind this network.
    TestMachine::Network network() const { return {namespace_, machineAddress_}; }

    // Every packet to and from the machine is dropped, as on a lost link.
    void partition();
    // That share of the packets reaching the machine is dropped.
    void lose(int percent);
    // The link works again.
    void heal();

private:
    void rules(const std::string& verdicts);

    std::string namespace_;
    std::string hostLink_;
    std::string hostAddress_;
    std::string machineAddress_;
};

}  // namespace kestrow::testing
