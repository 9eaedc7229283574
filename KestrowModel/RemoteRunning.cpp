/*
 * Adapts a runner that only collects output to the streaming interface, calling the reader at most
 * once.
 */
#include "KestrowModel/RemoteRunning.h"

namespace kestrow {

RemoteRunResult RemoteRunning::runStreaming(const RemoteScript& script, Duration timeout, std::int64_t outputLimit,
                                            std::shared_ptr<OutputPace> outputPace, const OutputSink& reader) {
    RemoteRunResult result = run(script, timeout, outputLimit, std::move(outputPace), nullptr);
    // Empty output skips the reader, so a reader that would answer false cannot mark it truncated.
    if (!result.output.empty() && !reader(result.output)) result.isTruncated = true;
    result.output.clear();
    return result;
}

}  // namespace kestrow
