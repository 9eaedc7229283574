#pragma once

#include "KestrowCore/Remote/RemoteConnectReport.h"
#include "KestrowCore/Remote/RemoteProjectFileSystem.h"
#include "KestrowCore/Remote/SSHCommandRunner.h"
#include "tests/support/TestMachine.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrow::testing {

// The test machine reached as its account the way the machine service reaches it: a master
// started and the real connect script run over it. Throws std::runtime_error when either fails.
struct TestMachineLink {
    std::shared_ptr<SSHCommandRunner> runner;
    RemoteConnectReport report;
};
TestMachineLink connectedLink(const TestMachine& machine);

// A machine's file system over the test machine's sshd as its account, connected the way the
// machine service connects it: a master started, the real connect script run, and its report
// handed to the file system. Throws std::runtime_error when the master or the script fails.
std::shared_ptr<RemoteProjectFileSystem> connectedFileSystem(const TestMachine& machine, const MachineID& id,
                                                             RemoteProjectFileSystem::Tuning tuning,
                                                             RemoteProjectFileSystem::Admission admission,
                                                             std::optional<MachineFiles> staging,
                                                             std::vector<std::string> protectedRoots,
                                                             std::shared_ptr<MachineMirroring> mirror = nullptr);

}  // namespace kestrow::testing
