#pragma once

#include "KestrowCore/Remote/RemoteConnectReport.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/MirroredRoot.h"
#include "KestrowModel/RemoteRunning.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrow {

// What a machine's mirror is given for one connection: the runner over it, its connect report,
// the transcript folders to copy, the agents' programs there with their metadata as the tool
// probe found them, and the machine's clock minus this computer's, in seconds.
struct MirrorSession {
    std::shared_ptr<RemoteRunning> remote{};
    RemoteConnectReport report{};
    std::vector<MirroredRoot> roots{};
    std::map<std::string, FileMetadata> executables{};
    double clockSkew = 0;
};

}  // namespace kestrow
