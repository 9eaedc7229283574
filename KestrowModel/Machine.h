#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProviderID.h"

#include <map>
#include <string>

namespace kestrow {

// A computer the user added, reached over ssh. Its id is derived from its identity
// (MachineID::fromIdentity), and a stored row whose id is not is no machine.
struct Machine {
    MachineID id;
    std::string identity{};
    std::string name{};
    std::string destination{};  // the ssh destination
    std::string icon{};
    bool autoConnect = true;
    std::map<ProviderID, std::string> executables{};  // each agent's program on the machine
    Date addedAt{};

    friend bool operator==(const Machine&, const Machine&) = default;
};

}  // namespace kestrow
