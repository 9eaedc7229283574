#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Time.h"
#include "KestrowModel/OutputPace.h"
#include "KestrowModel/OutputSink.h"
#include "KestrowModel/RemoteChannel.h"
#include "KestrowModel/RemoteChannelKind.h"
#include "KestrowModel/RemoteError.h"
#include "KestrowModel/RemoteScript.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kestrow {

// A machine's count of the channels over its master (KestrowCore/Remote).
class RemoteChannelBudget;

// What one script run on a machine left behind.
struct RemoteRunResult {
    // The script's own exit status when it ran (as the transport reported it).
    std::int32_t exitStatus = 0;
    // What the script printed after its start mark, at most the run's output limit.
    Bytes output{};
    // The transport's standard error as text.
    std::string errorText{};
    // Some output was cut away.
    bool isTruncated = false;
    // From the start of the run to its end.
    Duration elapsed{};
    // From the first to the last output read; none when there was none.
    std::optional<Duration> outputSpan{};

    bool operator==(const RemoteRunResult&) const = default;
};

// Runs shell scripts on one machine (over its ssh connection in the application). Every run is
// independent; any number may run at once from any thread, each blocking its caller until the
// script has ended.
class RemoteRunning {
public:
    virtual ~RemoteRunning() = default;

    // Runs the script to its end within `timeout`, keeping at most `outputLimit` bytes of what it
    // prints after its start mark. The paces, when given, pace the reading of the output and the
    // writing of the script. Throws RemoteError when the script could not be started, its channel
    // was refused, the connection failed or the time ran out, and CancellationError when the
    // calling task is cancelled.
    virtual RemoteRunResult run(const RemoteScript& script, Duration timeout, std::int64_t outputLimit,
                                std::shared_ptr<OutputPace> outputPace, std::shared_ptr<OutputPace> inputPace) = 0;

    RemoteRunResult run(const RemoteScript& script, Duration timeout, std::int64_t outputLimit) {
        return run(script, timeout, outputLimit, nullptr, nullptr);
    }
    RemoteRunResult run(const RemoteScript& script, Duration timeout, std::int64_t outputLimit,
                        std::shared_ptr<OutputPace> outputPace) {
        return run(script, timeout, outputLimit, std::move(outputPace), nullptr);
    }

    // As run, but what the script prints after its start mark goes to the reader as it arrives
    // instead of into the result (whose output is then empty), at most `outputLimit` bytes of it
    // (the result is truncated when more came). A reader answering false stops the run, which then
    // answers at once with a truncated result and reports no failure of the machine; what the
    // reader throws ends the run and is thrown again. Failures of the run throw as run's do, also
    // after some output was handed over. The default hands over the whole output once the script
    // has ended.
    virtual RemoteRunResult runStreaming(const RemoteScript& script, Duration timeout, std::int64_t outputLimit,
                                         std::shared_ptr<OutputPace> outputPace, const OutputSink& reader);

    // Starts a long-lived channel running the script until it is closed or breaks. Throws
    // RemoteError when no channel could be had or started.
    virtual std::shared_ptr<RemoteChannel> open(const RemoteScript& script) = 0;
    // The same runner, every run and channel of which is counted as `kind`.
    virtual std::shared_ptr<RemoteRunning> leasing(RemoteChannelKind kind) const = 0;
    // The machine's channel budget the runs are counted in; none when they are counted nowhere.
    virtual std::shared_ptr<RemoteChannelBudget> channelBudget() const = 0;
};

}  // namespace kestrow
