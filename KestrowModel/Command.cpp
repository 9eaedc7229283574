/*
 * Holds the parts of a command run that are the same for every runner: merging the environment,
 * reading the output as text and a fallback for streaming.
 */
#include "KestrowModel/Command.h"

#include "KestrowBase/Text.h"

namespace kestrow {

Command::Environment Command::effectiveEnvironment(const Environment& inherited) const {
    if (!inheritsEnvironment) {
        return environment;
    }
    Environment merged = inherited;
    for (const auto& [name, value] : environment) {
        // Replaces an inherited value of the same name; a plain insert would keep the inherited
        // one.
        merged.insert_or_assign(name, value);
    }
    return merged;
}

std::string CommandResult::outputText() const {
    return text::validUtf8(viewOf(output));
}

std::string CommandResult::errorText() const {
    return text::validUtf8(viewOf(errorOutput));
}

CommandResult CommandRunning::runStreaming(const Command& command, const OutputSink& reader) {
    CommandResult result = run(command);
    // The reader is not called for empty output. By now the program has ended, so a refusal only
    // marks the result and leaves its exit status alone.
    if (!result.output.empty() && !reader(result.output)) result.isTruncated = true;
    result.output.clear();
    return result;
}

}  // namespace kestrow
