#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/RemoteTmuxSupport.h"
#include "KestrowModel/RemoteTool.h"

#include <map>
#include <optional>
#include <string>

namespace kestrow {

// What a connect learnt of a machine.
struct MachineFacts {
    // "linux" or "darwin", or the name an unsupported system gave.
    std::string system{};
    std::string systemName{};
    std::string user{};
    std::string home{};
    RemoteTmuxSupport tmux{};
    std::map<ProviderID, RemoteTool> tools{};
    std::optional<std::string> gitPath{};
    // The machine's clock minus this computer's when the connect answer was read: adding it to
    // this computer's time gives the machine's.
    double clockSkew = 0;
    Date connectedAt{};

    bool operator==(const MachineFacts&) const = default;
};

}  // namespace kestrow
