/*
 * Hangs up a process on another machine after a chain of checks, each of which ends the attempt
 * when it fails. The start seen by the caller is first matched against the machine's inspector,
 * and the match becomes a proof that the remote script tests again in the same run that signals.
 * After the hang-up the same proof serves to poll until the process id no longer belongs to that
 * process or the grace runs out. A true result means that the process has ended; false covers
 * refusals, failures and a process that outlasts the grace.
 */
#include "KestrowCore/Launching/LaunchGuard.h"

#include "KestrowBase/Task.h"
#include "KestrowCore/Tmux/CodexService.h"
#include "KestrowModel/Log.h"

#include <cmath>

namespace kestrow {

namespace {

using ExternalStopScript::Answer;
using ExternalStopScript::Proof;

// The proof that the process is still the one seen: equal start ticks where the machine knows
// them, else (when neither side has ticks) a start time within the tolerance.
std::optional<Proof> proofFor(std::int32_t pid, Date startedAt, std::optional<std::uint64_t> startTicks,
                              const ProcessInspecting& inspector) {
    // Once the inspector knows ticks they alone decide: a caller without ticks, or with other
    // ones, gets no proof, however close the start times are.
    if (const auto ticks = inspector.startTicks(pid)) {
        if (startTicks && *startTicks == *ticks) return Proof::ticks(*ticks);
        return std::nullopt;
    }
    // The caller saw ticks that the inspector cannot confirm, and the looser time match does not
    // stand in for them.
    if (startTicks) return std::nullopt;
    const auto started = inspector.startTime(pid);
    if (!started) return std::nullopt;
    const double apart = std::fabs(std::chrono::duration<double>(*started - startedAt).count());
    if (apart > LaunchGuard::startTolerance) return std::nullopt;
    // The proof carries the inspector's start, not the caller's, because the script compares the
    // text exactly and has no tolerance.
    return Proof::lstart(ExternalStopScript::startText(*started));
}

}  // namespace

bool LaunchGuard::stop(const ProcessRef& process, Date startedAt, std::optional<std::uint64_t> startTicks) const {
    const std::string what = process.description();
    if (process.isLocal()) {
        Log::remote.notice("the launch guard stops only another machine's processes; {} is this computer's", what);
        return false;
    }
    const auto ports = registry_->ports(*process.machine());
    if (!ports || !ports->link || !ports->link->remote || !ports->processInspector) {
        Log::remote.notice("declined to stop {}: its machine is not here", what);
        return false;
    }
    // Must come before the inspector is used, so that the checks below judge the present processes
    // and not an older copy.
    if (ports->link->refresh) {
        try {
            ports->link->refresh();
        } catch (const std::exception& error) {
            Log::remote.notice("declined to stop {}: {}", what, Private{reason(error)});
            return false;
        }
    }
    const ProcessInspecting& inspector = *ports->processInspector;
    if (!inspector.isAnswering()) return false;
    // Comes before the proof, so the service is refused even when its start matches.
    if (CodexService::isService(process.pid(), inspector)) {
        Log::remote.error("refused to stop {}: it is Codex's background service", what);
        return false;
    }
    const auto proof = proofFor(process.pid(), startedAt, startTicks, inspector);
    if (!proof) {
        Log::remote.notice("declined to stop {}: it is not the process that was seen", what);
        return false;
    }

    RemoteRunning& remote = *ports->link->remote;
    Answer answer;
    try {
        const auto script = ExternalStopScript::script(process.pid(), *proof, "/proc", true);
        answer = ExternalStopScript::answer(remote.run(script, signallingTimeout, stopOutputLimit).output);
    } catch (const std::exception& error) {
        Log::remote.notice("could not stop {}: {}", what, Private{reason(error)});
        return false;
    }
    switch (answer) {
        // It had ended before any signal, so there is nothing to follow.
        case Answer::gone: return true;
        case Answer::sent:
            Log::remote.info("hung up {} on its machine", what);
            return followHangUp(remote, process.pid(), *proof);
        case Answer::still:
        // Nothing was signalled in this case: the id already belonged to a process with a
        // different start.
        case Answer::another:
        case Answer::refused:
        case Answer::unreadable:
            Log::remote.notice("did not stop {}: {}", what, ExternalStopScript::toString(answer));
            return false;
    }
    return false;
}

bool LaunchGuard::followHangUp(RemoteRunning& remote, std::int32_t pid, const ExternalStopScript::Proof& proof) const {
    const auto deadline = continuousClock_->now() + machineStopGrace_;
    // Each look follows a sleep, and the deadline is tested only before the sleep, so the last
    // look can end after it.
    while (continuousClock_->now() < deadline) {
        try {
            continuousClock_->sleep(stopPollInterval);
        } catch (const CancellationError&) {
            // The look still happens; the deadline ends the following.
        }
        try {
            const auto script = ExternalStopScript::script(pid, proof, "/proc", false);
            const Answer answer = ExternalStopScript::answer(remote.run(script, verifyingTimeout, stopOutputLimit).output);
            // The proof held when the signal was sent, so a different start now means that the
            // process ended and its id was given out again.
            if (answer == Answer::gone || answer == Answer::another) return true;
        } catch (const std::exception&) {
            // A failed look is no answer; the next one may get through.
        }
    }
    return false;
}

}  // namespace kestrow
