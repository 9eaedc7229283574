#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Time.h"
#include "KestrowModel/OutputPace.h"
#include "KestrowModel/OutputSink.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// One program to run outside a terminal. It is started directly by the path of its executable,
// with an explicit argument list: no shell, no search of the PATH. A runner copies the command
// and never changes the caller's value.
struct Command {
    using Environment = std::map<std::string, std::string>;

    std::filesystem::path executable{};
    // The arguments after the program name; the runner passes the executable's path as argument zero.
    std::vector<std::string> arguments{};
    // The folder the program starts in; none keeps the application's own current folder.
    std::optional<std::filesystem::path> workingDirectory{};
    Environment environment{};
    // How long the program may run, counted from its start, before it is stopped and the run fails.
    Duration timeout{};
    // Bytes kept of standard output and, separately, of standard error; the rest is read and dropped.
    // Zero or less keeps nothing.
    std::int64_t outputLimit = 0;
    // True: this process's environment with `environment` laid over it; false: `environment` alone.
    bool inheritsEnvironment = false;
    // Written to standard input, which is then closed; none connects standard input to the null
    // device, an empty value gives a standard input that ends at once.
    std::optional<Bytes> standardInput{};
    // Bytes that follow `standardInput` only once standard output has shown `gate`: a reader
    // that takes its input in blocks (a shell reading its script) then cannot have taken any of
    // them along with what came before. Standard input closes after them.
    struct GatedInput {
        Bytes gate{};
        Bytes data{};
        bool operator==(const GatedInput&) const = default;
    };
    std::optional<GatedInput> gatedInput{};
    // Shared with the owner of the transfer, who may change its rate while the program runs.
    std::shared_ptr<OutputPace> outputPace{};
    std::shared_ptr<OutputPace> inputPace{};

    // The environment the program gets, given the environment this process would pass on.
    Environment effectiveEnvironment(const Environment& inherited) const;

    // Paces compare by identity: two commands are equal only when they share the same pace objects.
    bool operator==(const Command&) const = default;
};

// What a program that ran to its end left behind. A non-zero exit status is a normal result
// that each caller judges.
struct CommandResult {
    // The exit code (0 to 255), or 128 plus the signal number for a program ended by a signal.
    std::int32_t exitStatus = 0;
    // The first `outputLimit` bytes of standard output and of standard error.
    Bytes output{};
    Bytes errorOutput{};
    // Either stream had more bytes than the limit.
    bool isTruncated = false;
    // User plus system processor time; none when the runner cannot know it.
    std::optional<Duration> cpuTime{};
    // From the first to the last read of standard output; none when the program wrote nothing there.
    std::optional<Duration> outputSpan{};

    // The streams as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
    std::string outputText() const;
    std::string errorText() const;

    bool operator==(const CommandResult&) const = default;
};

// Runs commands wherever the conformer runs them (this computer, or a machine over ssh).
class CommandRunning {
public:
    virtual ~CommandRunning() = default;

    // Runs the program once and blocks the calling worker thread until it has ended and its
    // output has been collected. Throws when the program cannot be started, when it outlives the
    // command's time-out and when the calling task is cancelled while it runs. May be called from
    // many threads at once.
    virtual CommandResult run(const Command& command) = 0;

    // As run, but standard output goes to the reader as it is read instead of into the result
    // (whose output is then empty), at most the command's output limit of it; the rest is read
    // and dropped and the result is truncated. A reader answering false stops the run: the
    // program is stopped, the run answers at once with a truncated result (its exit status the
    // program's when it had ended, else 128 plus SIGTERM). What the reader throws ends the run
    // and is thrown again. The default hands over the whole output once the program has ended.
    virtual CommandResult runStreaming(const Command& command, const OutputSink& reader);
};

}  // namespace kestrow
