#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowCore/Remote/RemoteChannelBudget.h"
#include "KestrowCore/Remote/SSHTransport.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/RemoteRunning.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// Runs scripts and commands on one machine, each as one ssh process: normally a channel over
// the machine's master, leased from its channel budget, or a connection of its own. A run feeds
// the enveloped script to "exec /bin/sh -s", keeps what follows the start mark within the output
// limit, and turns every way ssh, the master or the script fail into a RemoteError with fixed
// words; a machine that stopped answering is reported (onUnreachable) before the run throws.
// A plain value: copies share the transport, runner, callbacks and budget, and any number of
// runs may go on at once.
class SSHCommandRunner final : public RemoteRunning, public CommandRunning {
public:
    struct Unanswered {
        std::string reason;
        // The failed run was a probe (its body is the word "true").
        bool wasProbe = false;
        bool operator==(const Unanswered&) const = default;
    };
    // Whether runs are allowed now; false makes a run throw RemoteError::notConnected.
    using Admits = std::function<bool()>;
    using ReportUnreachable = std::function<void(const Unanswered&)>;

    static constexpr Duration defaultTimeout = std::chrono::seconds(20);
    // The output kept beyond a run's limit while reading, for the start mark and what precedes it.
    static constexpr std::int64_t outputSlack = 262'144;

    // With `ownConnection` the budget is dropped: such runs ride no master.
    SSHCommandRunner(SSHTransport transport, std::shared_ptr<CommandRunning> runner, Admits admits = nullptr,
                     ReportUnreachable onUnreachable = nullptr, bool ownConnection = false,
                     std::shared_ptr<RemoteChannelBudget> budget = nullptr,
                     std::shared_ptr<const ContinuousClock> clock = nullptr);

    const SSHTransport& transport() const { return transport_; }
    bool ownConnection() const { return ownConnection_; }
    std::optional<RemoteChannelKind> kind() const { return kind_; }

    using RemoteRunning::run;
    RemoteRunResult run(const RemoteScript& script, Duration timeout, std::int64_t outputLimit,
                        std::shared_ptr<OutputPace> outputPace, std::shared_ptr<OutputPace> inputPace) override;
    // The output goes to the reader as it arrives: ssh's own output before the start mark is
    // passed over however long, what follows it is handed on piece by piece.
    RemoteRunResult runStreaming(const RemoteScript& script, Duration timeout, std::int64_t outputLimit,
                                 std::shared_ptr<OutputPace> outputPace, const OutputSink& reader) override;
    std::shared_ptr<RemoteChannel> open(const RemoteScript& script) override;
    std::shared_ptr<RemoteRunning> leasing(RemoteChannelKind kind) const override;
    std::shared_ptr<RemoteChannelBudget> channelBudget() const override { return budget_; }
    SSHCommandRunner leased(RemoteChannelKind kind) const;

    // A command run on the machine as a script (standard input is refused; environment entries
    // whose names a POSIX shell cannot export are dropped).
    CommandResult run(const Command& command) override;

    // Whether the machine's master still answers a check (5 s).
    bool masterAnswers() const;

    // The last line of the text that is not empty once spaces and tabs are trimmed, trimmed.
    static std::optional<std::string> lastLine(std::string_view text);
    // The words for a failed local ssh run: "ssh could not be started: " and the system's
    // message for a failed spawn, else RemoteError::noAnswer(timeout).
    static std::string reason(const std::exception_ptr& error, Duration timeout);

    // A body that is the word "true", white space around it aside.
    static bool isProbe(const RemoteScript& script);

private:
    void report(const Unanswered& unanswered) const;
    bool admitted() const;
    Command commandFor(const RemoteScript& script, Duration timeout, std::int64_t outputLimit,
                       std::shared_ptr<OutputPace> outputPace, std::shared_ptr<OutputPace> inputPace) const;
    // Throws notConnected unless runs are admitted; none without a budget.
    std::shared_ptr<RemoteChannelLease> leaseFor(bool probe, Duration timeout) const;
    // The local ssh run threw: always throws, the words and report as for every run.
    [[noreturn]] void failedToRun(const std::exception_ptr& error, Duration timeout, bool probe, bool& timedOut) const;
    // Judges a finished ssh run (`started`: the start mark came) and answers without output.
    RemoteRunResult conclude(const CommandResult& result, bool started, bool probe, Duration elapsed) const;

    SSHTransport transport_;
    std::shared_ptr<CommandRunning> runner_;
    Admits admits_;
    ReportUnreachable reportUnreachable_;
    bool ownConnection_;
    std::shared_ptr<RemoteChannelBudget> budget_;
    std::shared_ptr<const ContinuousClock> clock_;
    std::optional<RemoteChannelKind> kind_;
};

}  // namespace kestrow
