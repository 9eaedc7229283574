#include "KestrowCore/Remote/MachineConnection.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowBase/Text.h"
#include "KestrowCore/Remote/ControlDirectory.h"
#include "KestrowCore/System/ProcessDescriptor.h"
#include "KestrowCore/System/ProcessEnvironment.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowModel/Log.h"

#include <csignal>
#include <thread>

namespace kestrow {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t sshOutputLimit = 16 << 20;
constexpr Duration checkInsideStart = 5s;
constexpr Duration connectionCheck = 5s;
constexpr Duration exitRequest = 2s;
constexpr Duration configRequest = 5s;
constexpr Duration signInCheck = 3s;
constexpr auto masterWait = 1s;
constexpr auto masterLook = 50ms;

Command sshCommand(const SSHTransport& transport, std::vector<std::string> arguments, Duration timeout) {
    Command command;
    command.executable = transport.executable;
    command.arguments = std::move(arguments);
    command.environment = transport.environment;
    command.inheritsEnvironment = true;
    command.timeout = timeout;
    command.outputLimit = sshOutputLimit;
    return command;
}

// Looks at the master every 50 ms until it has gone or the second has passed; true when it went.
template <class StillThere>
bool waitUntilGone(StillThere stillThere) {
    const auto deadline = std::chrono::steady_clock::now() + masterWait;
    while (true) {
        if (!stillThere()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(masterLook);
    }
}

}  // namespace

MachineConnection::MasterStart MachineConnection::startMaster(const SSHTransport& transport, CommandRunning& local,
                                                              Duration deadline) {
    removeStaleSocket(transport, local);
    CommandResult result;
    try {
        result = local.run(sshCommand(transport, transport.masterArguments(), deadline));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (Task::isCancelled()) return MasterStart::failed("cancelled");
        if (const auto answer = checkMaster(transport, local, checkInsideStart)) return MasterStart::up(masterPID(*answer));
        return MasterStart::failed(SSHCommandRunner::reason(error, deadline));
    }
    const std::optional<std::string> last = SSHCommandRunner::lastLine(result.errorText());
    if (result.exitStatus != 0) {
        const std::string reason = last.value_or("ssh exited " + std::to_string(result.exitStatus));
        return wantsAPerson(reason) ? MasterStart::needsSignIn(reason) : MasterStart::failed(reason);
    }
    if (const auto answer = checkMaster(transport, local, checkInsideStart)) return MasterStart::up(masterPID(*answer));
    Log::remote.error("ssh ended as if its master were up, and its socket does not answer");
    return MasterStart::failed(last.value_or("ssh ended without a master"));
}

std::optional<std::string> MachineConnection::checkMaster(const SSHTransport& transport, CommandRunning& local,
                                                          Duration deadline) {
    try {
        const CommandResult result = local.run(sshCommand(transport, transport.checkArguments(), deadline));
        if (result.exitStatus != 0) return std::nullopt;
        return result.errorText();
    } catch (...) {
        return std::nullopt;
    }
}

bool MachineConnection::masterAnswers(const SSHTransport& transport, CommandRunning& local, Duration deadline) {
    return checkMaster(transport, local, deadline).has_value();
}

bool MachineConnection::masterAnswersRecording(const SSHTransport& transport) {
    const std::optional<std::string> answer = checkMaster(transport, *local_, connectionCheck);
    if (!answer) return false;
    recordMaster(masterPID(*answer));
    return true;
}

void MachineConnection::recordMaster(std::optional<std::int32_t> pid) {
    if (!pid) return;
    if (const std::optional<Date> started = SystemProcessInspector().startTime(*pid)) {
        std::lock_guard lock(mutex_);
        masterProcess_ = MasterProcess{*pid, *started};
    }
}

void MachineConnection::removeStaleSocket(const SSHTransport& transport, CommandRunning& local) {
    CommandResult result;
    try {
        result = local.run(sshCommand(transport, transport.configArguments(), configRequest));
    } catch (...) {
        return;
    }
    if (result.exitStatus != 0) return;
    if (const std::optional<std::string> path = SSHTransport::controlPathInConfig(result.outputText())) {
        ControlDirectory::removeStaleSocket(*path, transport.controlDirectory);
    }
}

bool MachineConnection::isStill(const MasterProcess& master) {
    return ::kill(master.pid, 0) == 0 && SystemProcessInspector().startTime(master.pid) == master.started;
}

// The master is signalled through a pidfd opened after its start time was checked, and checked
// once more through it, so a pid that was reused meanwhile never receives the signal.
void MachineConnection::signalMaster(const MasterProcess& master, int signal) {
    if (!isStill(master)) return;
    UniqueFd process(openProcessDescriptor(master.pid));
    if (!process || !isStill(master)) return;
    signalThroughProcessDescriptor(process.get(), signal);
}

void MachineConnection::endMaster(std::unique_lock<std::mutex>& lock, std::optional<std::string> destination) {
    const std::string target = destination ? *destination : machine_.destination;
    lock.unlock();
    const SSHTransport ending = transport(target);
    bool accepted = false;
    try {
        accepted = local_->run(sshCommand(ending, ending.exitArguments(), exitRequest)).exitStatus == 0;
    } catch (...) {
        accepted = false;
    }
    lock.lock();
    const std::optional<MasterProcess> master = masterProcess_;
    masterProcess_.reset();
    lock.unlock();
    if (master) {
        const auto stillThere = [&] { return isStill(*master); };
        if (accepted) {
            if (waitUntilGone(stillThere)) {
                lock.lock();
                return;
            }
            signalMaster(*master, SIGTERM);
        }
        if (!accepted || !waitUntilGone(stillThere)) {
            if (isStill(*master)) {
                Log::remote.notice("{}'s master did not answer; ending it", id_.rawValue());
                signalMaster(*master, SIGKILL);
                waitUntilGone(stillThere);
            }
        }
        removeStaleSocket(ending, *local_);
    }
    lock.lock();
}

std::optional<std::int32_t> MachineConnection::masterPID(std::string_view checkAnswer) {
    std::size_t at = 0;
    while ((at = checkAnswer.find("pid=", at)) != std::string_view::npos) {
        at += 4;
        std::size_t end = at;
        while (end < checkAnswer.size() && checkAnswer[end] >= '0' && checkAnswer[end] <= '9') ++end;
        if (end == at) continue;
        const std::string_view digits = checkAnswer.substr(at, end - at);
        if (digits.size() > 10) return std::nullopt;
        const long long value = std::stoll(std::string(digits));
        if (value > 2147483647LL || value <= 1) return std::nullopt;
        return static_cast<std::int32_t>(value);
    }
    return std::nullopt;
}

bool MachineConnection::wantsAPerson(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = kestrow::text::asciiLowered(c);
    }
    for (const char* fragment : {"permission denied", "host key verification failed", "passphrase", "password",
                                 "verification code", "touch"}) {
        if (lower.find(fragment) != std::string::npos) return true;
    }
    return false;
}

SignInCommand MachineConnection::signIn(const SSHTransport& transport, std::shared_ptr<CommandRunning> local,
                                        std::function<void()> onUp) {
    SignInCommand command;
    // ssh leads the sign-in terminal's session: its exit after handing over to the master it sent
    // to the background hangs the terminal up, which ended that master before it had left the
    // session (the person answered and was never signed in). A hang-up ignored from the start is
    // ignored by ssh and its master too; ending the terminal then takes its kill after the grace.
    command.executable = "/bin/sh";
    command.arguments = {"-c", "trap '' HUP; exec \"$0\" \"$@\"", transport.executable.string()};
    for (std::string& argument : transport.signInArguments()) command.arguments.push_back(std::move(argument));
    command.environment = processEnvironment();
    for (const auto& [name, value] : transport.environment) command.environment[name] = value;
    command.masterIsUp = [transport, local = std::move(local), onUp = std::move(onUp)] {
        if (!masterAnswers(transport, *local, signInCheck)) return false;
        if (onUp) onUp();
        return true;
    };
    return command;
}

}  // namespace kestrow
