/*
 * Connects a test to the test machine over ssh. An ssh master is started first, then the connect
 * script runs through a runner on the same transport, and its output is parsed into a report. The
 * file system variant builds on that link and hands runner and report to a new file system.
 * Failures to find the account or start the master are thrown.
 */
#include "tests/support/MachineFileSystem.h"

#include "KestrowCore/Remote/ConnectScript.h"
#include "KestrowCore/Remote/SSHCommandRunner.h"
#include "KestrowCore/System/SystemCommandRunner.h"

#include <pwd.h>

#include <stdexcept>

namespace kestrow::testing {

using namespace std::chrono_literals;

TestMachineLink connectedLink(const TestMachine& machine) {
    const passwd* user = ::getpwnam(TestMachine::user);
    if (!user) throw std::runtime_error(std::string("no account ") + TestMachine::user);
    const SSHTransport transport = machine.transport();
    auto local = std::make_shared<SystemCommandRunner>(500ms);
    Command start;
    start.executable = transport.executable;
    start.arguments = transport.masterArguments();
    start.environment = transport.environment;
    start.inheritsEnvironment = true;
    start.timeout = 30s;
    // The master has to be up before the runner below uses the transport.
    if (local->run(start).exitStatus != 0) throw std::runtime_error("the test machine's master did not start");
    auto runner = std::make_shared<SSHCommandRunner>(transport, local);
    // The identity joins machine and account: uid 1000 gives "linux:", the machine's id, then
    // ":uid:1000".
    const std::string identity = "linux:" + machine.machineID() + ":uid:" + std::to_string(user->pw_uid);
    const ConnectScript connect = ConnectScript::make("0123456789ab", std::nullopt, false,
                                                      ConnectScript::Reach::connect(identity), {}, "/etc/ssh/sshd_config");
    const RemoteRunResult ran = runner->run(connect.script, 30s, 8 << 20);
    // The report is parsed from the start mark's line followed by the script's output, so that
    // line is put in front here.
    Bytes printed = bytesOf(connect.script.startMark + "\n");
    printed.insert(printed.end(), ran.output.begin(), ran.output.end());
    return TestMachineLink{runner, connect.report(printed)};
}

std::shared_ptr<RemoteProjectFileSystem> connectedFileSystem(const TestMachine& machine, const MachineID& id,
                                                             RemoteProjectFileSystem::Tuning tuning,
                                                             RemoteProjectFileSystem::Admission admission,
                                                             std::optional<MachineFiles> staging,
                                                             std::vector<std::string> protectedRoots,
                                                             std::shared_ptr<MachineMirroring> mirror) {
    // Linking comes first, so a failure throws before any file system is made.
    TestMachineLink link = connectedLink(machine);
    auto files = std::make_shared<RemoteProjectFileSystem>(id, std::move(mirror), tuning, std::move(admission),
                                                           std::make_shared<SystemContinuousClock>(), std::move(staging));
    // Connected before it is returned, so callers need no connecting step of their own.
    files->connected(link.runner, link.report, std::move(protectedRoots));
    return files;
}

}  // namespace kestrow::testing
