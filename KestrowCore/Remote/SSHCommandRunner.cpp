#include "KestrowCore/Remote/SSHCommandRunner.h"

#include "KestrowBase/Task.h"
#include "KestrowCore/Remote/SSHChannel.h"
#include "KestrowCore/System/SystemError.h"

#include <algorithm>
#include <span>
#include <utility>

namespace kestrow {

namespace {

constexpr Duration masterCheckTimeout = std::chrono::seconds(5);
constexpr std::int64_t masterCheckOutputLimit = 16 * 1024 * 1024;

// Releases a run's lease once on every way out; `timedOut` is set by the failure paths.
class LeaseRelease {
public:
    explicit LeaseRelease(std::shared_ptr<RemoteChannelLease> lease) : lease_(std::move(lease)) {}
    ~LeaseRelease() {
        if (lease_) lease_->release(timedOut);
    }
    LeaseRelease(const LeaseRelease&) = delete;
    LeaseRelease& operator=(const LeaseRelease&) = delete;
    bool timedOut = false;

private:
    std::shared_ptr<RemoteChannelLease> lease_;
};

bool isLineBreakAt(std::string_view text, std::size_t at, std::size_t& length) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c >= 0x0A && c <= 0x0D) {
        length = (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ? 2 : 1;
        return true;
    }
    if (text.compare(at, 2, "\xC2\x85") == 0) {
        length = 2;
        return true;
    }
    if (text.compare(at, 3, "\xE2\x80\xA8") == 0 || text.compare(at, 3, "\xE2\x80\xA9") == 0) {
        length = 3;
        return true;
    }
    return false;
}

std::string_view trimmedOfBlanks(std::string_view piece) {
    const std::size_t first = piece.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const std::size_t last = piece.find_last_not_of(" \t");
    return piece.substr(first, last - first + 1);
}

}  // namespace

SSHCommandRunner::SSHCommandRunner(SSHTransport transport, std::shared_ptr<CommandRunning> runner, Admits admits,
                                   ReportUnreachable onUnreachable, bool ownConnection,
                                   std::shared_ptr<RemoteChannelBudget> budget,
                                   std::shared_ptr<const ContinuousClock> clock)
    : transport_(std::move(transport)),
      runner_(std::move(runner)),
      admits_(std::move(admits)),
      reportUnreachable_(std::move(onUnreachable)),
      ownConnection_(ownConnection),
      budget_(ownConnection ? nullptr : std::move(budget)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemContinuousClock>()) {}

bool SSHCommandRunner::isProbe(const RemoteScript& script) {
    const std::size_t first = script.body.find_first_not_of(" \t\n\r\v\f");
    if (first == std::string::npos) return false;
    const std::size_t last = script.body.find_last_not_of(" \t\n\r\v\f");
    return std::string_view(script.body).substr(first, last - first + 1) == "true";
}

bool SSHCommandRunner::admitted() const {
    return !admits_ || admits_();
}

void SSHCommandRunner::report(const Unanswered& unanswered) const {
    if (reportUnreachable_) reportUnreachable_(unanswered);
}

Command SSHCommandRunner::commandFor(const RemoteScript& script, Duration timeout, std::int64_t outputLimit,
                                     std::shared_ptr<OutputPace> outputPace, std::shared_ptr<OutputPace> inputPace) const {
    Command command;
    command.executable = transport_.executable;
    command.arguments = ownConnection_ ? transport_.ownConnectionArguments(RemoteScript::entryCommand)
                                       : transport_.channelArguments(RemoteScript::entryCommand, false);
    command.environment = transport_.environment;
    command.inheritsEnvironment = true;
    command.timeout = timeout;
    command.outputLimit = outputLimit + outputSlack;
    command.standardInput = script.data();
    if (script.input) command.gatedInput = Command::GatedInput{bytesOf(script.startMark + "\n"), *script.input};
    command.outputPace = std::move(outputPace);
    command.inputPace = std::move(inputPace);
    return command;
}

std::shared_ptr<RemoteChannelLease> SSHCommandRunner::leaseFor(bool probe, Duration timeout) const {
    if (!admitted()) throw RemoteError::notConnected();
    if (!budget_) return nullptr;
    return budget_->lease(kind_.value_or(probe ? RemoteChannelKind::probe : RemoteChannelKind::script), timeout);
}

void SSHCommandRunner::failedToRun(const std::exception_ptr& error, Duration timeout, bool probe, bool& timedOut) const {
    const bool spawnFailed = isSpawnFailure(error);
    timedOut = !spawnFailed;
    if (Task::isCancelled()) throw CancellationError{};
    const std::string words = reason(error, timeout);
    report(Unanswered{words, probe});
    if (!spawnFailed && !probe && admitted()) throw RemoteError::timedOut(timeout);
    throw RemoteError::unreachable(words);
}

RemoteRunResult SSHCommandRunner::conclude(const CommandResult& result, bool started, bool probe, Duration elapsed) const {
    const std::string errorText = result.errorText();
    const std::optional<std::string> last = lastLine(errorText);
    if (!started) {
        if (result.exitStatus != 255) {
            std::string words = "the script did not start (exit " + std::to_string(result.exitStatus) + ")";
            if (last) words += ": " + *last;
            throw RemoteError::unreadable(words);
        }
        if (SSHTransport::isRefusedSession(errorText)) {
            if (budget_) budget_->noteRefused();
            if (!probe) throw RemoteError::refused("the computer refused another channel: every one it allows is in use");
            RemoteRunResult refused;
            refused.errorText = errorText;
            refused.elapsed = elapsed;
            return refused;
        }
        const std::string words = last.value_or("ssh exited 255");
        report(Unanswered{words, probe});
        throw RemoteError::unreachable(words);
    }
    if (result.exitStatus == 255 && (ownConnection_ || !masterAnswers())) {
        const std::string words = last.value_or("the connection ended");
        report(Unanswered{words, probe});
        throw RemoteError::unreachable(words);
    }
    RemoteRunResult answer;
    answer.exitStatus = result.exitStatus;
    answer.isTruncated = result.isTruncated;
    answer.errorText = errorText;
    answer.elapsed = elapsed;
    answer.outputSpan = result.outputSpan;
    return answer;
}

RemoteRunResult SSHCommandRunner::run(const RemoteScript& script, Duration timeout, std::int64_t outputLimit,
                                      std::shared_ptr<OutputPace> outputPace, std::shared_ptr<OutputPace> inputPace) {
    const bool probe = isProbe(script);
    LeaseRelease release(leaseFor(probe, timeout));
    const ContinuousClock::Instant start = clock_->now();
    const Command command = commandFor(script, timeout, outputLimit, std::move(outputPace), std::move(inputPace));
    CommandResult result;
    try {
        result = runner_->run(command);
    } catch (...) {
        failedToRun(std::current_exception(), timeout, probe, release.timedOut);
    }
    std::optional<Bytes> output = RemoteScript::output(result.output, script.startMark);
    RemoteRunResult answer = conclude(result, output.has_value(), probe, clock_->now() - start);
    if (!output) return answer;
    if (static_cast<std::int64_t>(output->size()) > outputLimit) {
        output->resize(static_cast<std::size_t>(std::max<std::int64_t>(outputLimit, 0)));
        answer.isTruncated = true;
    }
    answer.output = std::move(*output);
    return answer;
}

namespace {

// Finds the start mark in the output as it comes and hands what follows it to the caller's
// reader, at most the run's limit of it; what the reader throws is kept for the run to throw.
class MarkedReader {
public:
    MarkedReader(const std::string& startMark, std::int64_t limit, const OutputSink& reader)
        : mark_(startMark + "\n"), left_(std::max<std::int64_t>(limit, 0)), reader_(reader) {}

    bool take(std::span<const std::uint8_t> piece) {
        if (!started_) {
            seen_.insert(seen_.end(), piece.begin(), piece.end());
            const auto found = std::search(seen_.begin(), seen_.end(), mark_.begin(), mark_.end());
            if (found == seen_.end()) {
                // Only a mark cut across pieces can still be completed.
                if (seen_.size() > mark_.size()) seen_.erase(seen_.begin(), seen_.end() - static_cast<std::ptrdiff_t>(mark_.size()));
                return true;
            }
            started_ = true;
            const Bytes after(found + static_cast<std::ptrdiff_t>(mark_.size()), seen_.end());
            seen_.clear();
            return give(after);
        }
        return give(piece);
    }

    bool started() const { return started_; }
    bool stopped() const { return stopped_; }
    bool truncated() const { return truncated_; }
    const std::exception_ptr& error() const { return error_; }

private:
    bool give(std::span<const std::uint8_t> piece) {
        if (piece.empty()) return true;
        if (static_cast<std::int64_t>(piece.size()) > left_) {
            truncated_ = true;
            piece = piece.first(static_cast<std::size_t>(left_));
            if (piece.empty()) return true;
        }
        left_ -= static_cast<std::int64_t>(piece.size());
        try {
            if (reader_(piece)) return true;
        } catch (...) {
            error_ = std::current_exception();
        }
        stopped_ = true;
        return false;
    }

    const std::string mark_;
    std::int64_t left_;
    const OutputSink& reader_;
    Bytes seen_;
    bool started_ = false;
    bool stopped_ = false;
    bool truncated_ = false;
    std::exception_ptr error_;
};

}  // namespace

RemoteRunResult SSHCommandRunner::runStreaming(const RemoteScript& script, Duration timeout, std::int64_t outputLimit,
                                               std::shared_ptr<OutputPace> outputPace, const OutputSink& reader) {
    const bool probe = isProbe(script);
    LeaseRelease release(leaseFor(probe, timeout));
    const ContinuousClock::Instant start = clock_->now();
    const Command command = commandFor(script, timeout, outputLimit, std::move(outputPace), nullptr);
    MarkedReader marked(script.startMark, outputLimit, reader);
    CommandResult result;
    try {
        result = runner_->runStreaming(command, [&marked](std::span<const std::uint8_t> piece) { return marked.take(piece); });
    } catch (...) {
        if (marked.error()) std::rethrow_exception(marked.error());
        failedToRun(std::current_exception(), timeout, probe, release.timedOut);
    }
    if (marked.error()) std::rethrow_exception(marked.error());
    if (marked.stopped()) {
        // The caller ended the run: how ssh went says nothing of the machine.
        RemoteRunResult stopped;
        stopped.exitStatus = result.exitStatus;
        stopped.isTruncated = true;
        stopped.errorText = result.errorText();
        stopped.elapsed = clock_->now() - start;
        stopped.outputSpan = result.outputSpan;
        return stopped;
    }
    RemoteRunResult answer = conclude(result, marked.started(), probe, clock_->now() - start);
    answer.isTruncated = answer.isTruncated || marked.truncated();
    return answer;
}

std::shared_ptr<RemoteChannel> SSHCommandRunner::open(const RemoteScript& script) {
    if (ownConnection_) throw RemoteError::refused("a channel is only ever opened over the master");
    if (!admitted()) throw RemoteError::notConnected();
    std::shared_ptr<RemoteChannelLease> lease;
    if (budget_) lease = budget_->lease(kind_.value_or(RemoteChannelKind::watch), defaultTimeout);
    ReportUnreachable reportUnreachable = reportUnreachable_;
    auto onUnreachable = [reportUnreachable](const std::string& reason) {
        if (reportUnreachable) reportUnreachable(Unanswered{reason, false});
    };
    auto onEnd = [budget = budget_, lease](bool refused) {
        if (refused && budget) budget->noteRefused();
        if (lease) lease->release(false);
    };
    try {
        return SSHChannel::start(transport_, script, std::move(onUnreachable), std::move(onEnd));
    } catch (const SystemError& error) {
        if (lease) lease->release(false);
        throw RemoteError::unreachable("ssh could not be started: " + error.description());
    }
}

SSHCommandRunner SSHCommandRunner::leased(RemoteChannelKind kind) const {
    SSHCommandRunner copy = *this;
    copy.kind_ = kind;
    return copy;
}

std::shared_ptr<RemoteRunning> SSHCommandRunner::leasing(RemoteChannelKind kind) const {
    return std::make_shared<SSHCommandRunner>(leased(kind));
}

CommandResult SSHCommandRunner::run(const Command& command) {
    if (command.standardInput || command.gatedInput) throw RemoteError::refused("a command's standard input is not sent to a computer");
    Command portable = command;
    std::erase_if(portable.environment, [](const auto& entry) { return !RemoteQuoting::isPortableName(entry.first); });
    const RemoteScript script = RemoteScript::running(portable, RemoteToken::make("KESTROW_"));
    const RemoteRunResult ran = run(script, command.timeout, command.outputLimit);
    CommandResult result;
    result.exitStatus = ran.exitStatus;
    result.output = ran.output;
    result.errorOutput = bytesOf(ran.errorText);
    result.isTruncated = ran.isTruncated;
    return result;
}

bool SSHCommandRunner::masterAnswers() const {
    Command command;
    command.executable = transport_.executable;
    command.arguments = transport_.checkArguments();
    command.environment = transport_.environment;
    command.inheritsEnvironment = true;
    command.timeout = masterCheckTimeout;
    command.outputLimit = masterCheckOutputLimit;
    try {
        return runner_->run(command).exitStatus == 0;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::string> SSHCommandRunner::lastLine(std::string_view text) {
    std::optional<std::string> last;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t length = 0;
        if (at == text.size() || isLineBreakAt(text, at, length)) {
            const std::string_view piece = trimmedOfBlanks(text.substr(start, at - start));
            if (!piece.empty()) last = std::string(piece);
            if (at == text.size()) break;
            at += length;
            start = at;
        } else {
            ++at;
        }
    }
    return last;
}

std::string SSHCommandRunner::reason(const std::exception_ptr& error, Duration timeout) {
    try {
        std::rethrow_exception(error);
    } catch (const SystemError& system) {
        if (system.isSpawnFailure()) {
            return "ssh could not be started: " + system.message().value_or(system.description());
        }
    } catch (...) {
    }
    return RemoteError::noAnswer(timeout);
}

}  // namespace kestrow
