#pragma once

#include "KestrowBase/Stream.h"
#include "KestrowModel/MachineChange.h"
#include "KestrowModel/MachineCheck.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/MachineRemoval.h"
#include "KestrowModel/MachineStatus.h"
#include "KestrowModel/ProjectFileSystem.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/RemoteExecutableCheck.h"
#include "KestrowModel/RemoteFolderAnswer.h"
#include "KestrowModel/SignInCommand.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrow {

// What the windows ask of the other computers. Every operation but statuses() may block: call
// them off the main thread. The throwing ones throw MachineServiceError (and the store's errors).
class MachineService {
public:
    virtual ~MachineService() = default;

    // The current list at once, then every list that differs from the last one sent; a consumer
    // that lags sees only the newest.
    virtual Stream<std::vector<MachineStatus>> statuses() = 0;
    // The host names of the person's ssh configuration; none when it cannot be read.
    virtual std::vector<std::string> sshConfigHosts() = 0;
    // Vets a destination before it is added: ten pending lines at once, each decided in turn,
    // then `finished`. Ending the stream cancels the vetting.
    virtual Stream<MachineCheckEvent> check(const std::string& destination) = 0;
    // The command a terminal runs so the person can answer ssh; its check tells when the master
    // is up, and then connects the machines of that destination that waited for it. Throws
    // MachineServiceError for a destination ssh cannot be given: no terminal should start.
    virtual SignInCommand signIn(const std::string& destination) = 0;
    // Stores the computer the destination's last vetting allowed, and starts connecting it.
    virtual MachineID add(const std::string& destination, const std::string& name, const std::string& icon) = 0;
    virtual void connect(const MachineID& machine) = 0;
    virtual void disconnect(const MachineID& machine) = 0;
    virtual void update(const MachineID& machine, const MachineChange& change) = 0;
    // Whether the path names the agent's program on the connected machine.
    virtual RemoteExecutableCheck checkExecutable(const std::string& path, ProviderID provider, const MachineID& machine) = 0;
    virtual MachineRemoval removal(const MachineID& machine) = 0;
    virtual void remove(const MachineID& machine, bool stoppingSessions) = 0;
    // Whether the path is a folder there, as the machine's account sees it ("~" is its home).
    virtual RemoteFolderAnswer folder(const std::string& path, const MachineID& machine) = 0;
    // The machine's files, none while they cannot be used: the machine is unknown, being
    // removed, off, or has never connected.
    virtual std::shared_ptr<const ProjectFileSystem> files(const MachineID& machine) const = 0;
    // Called when this computer wakes from sleep.
    virtual void systemDidWake() = 0;
    // Called when the program is brought to the front: unreachable machines try again at once.
    virtual void applicationBecameActive() = 0;
};

}  // namespace kestrow
