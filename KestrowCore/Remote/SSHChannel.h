#pragma once

#include "KestrowCore/Remote/SSHTransport.h"
#include "KestrowModel/RemoteChannel.h"
#include "KestrowModel/RemoteScript.h"

#include <functional>
#include <memory>
#include <string>

namespace kestrow {

// One long-lived ssh process over a machine's master running one script: the script's output
// after its start mark reaches the consumer as chunks, the tail of ssh's standard error is kept
// for the end, and the end says how the channel ended: closed by its owner (a clean end),
// refused by the machine (RemoteError::refused), broken (unreachable: the last error line or
// "the channel ended"), or never started (unreadable: "the start mark never came (exit N)" and
// ": " with the last error line).
//
// Its descriptors, exit watch, poll and kill timers run on a thread of its own named
// "co.hollowbay.Kestrow.remote-channel". The output is bounded: while the consumer lags, ssh's
// pipe is read no more, so no byte is dropped and memory stays bounded.
class SSHChannel final : public RemoteChannel {
public:
    // Given the reason; called once, on a task of its own, only on the unreachable end.
    using OnUnreachable = std::function<void(const std::string& reason)>;
    // Given whether the machine refused the channel; called once when the channel has ended.
    using OnEnd = std::function<void(bool refused)>;

    // Starts the channel at once. Throws SystemError ("pipe" or "spawn"); nothing is left running.
    static std::shared_ptr<SSHChannel> start(const SSHTransport& transport, const RemoteScript& script,
                                             OnUnreachable onUnreachable, OnEnd onEnd);
    // Closes the channel without waiting for its end.
    ~SSHChannel() override;
    SSHChannel(const SSHChannel&) = delete;
    SSHChannel& operator=(const SSHChannel&) = delete;

    RemoteChannelOutput& output() override;
    void close() override;

    class Process;

private:
    explicit SSHChannel(std::shared_ptr<Process> process);
    std::shared_ptr<Process> process_;
};

}  // namespace kestrow
