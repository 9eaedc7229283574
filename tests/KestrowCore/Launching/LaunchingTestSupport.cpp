#include "tests/KestrowCore/Launching/LaunchingTestSupport.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace kestrow::testing {

std::filesystem::path programPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (true) {
        const std::size_t colon = rest.find(':');
        const auto candidate = std::filesystem::path(std::string(rest.substr(0, colon))) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    throw std::runtime_error(name + " is not installed: this test runs scripts with it");
}

RemoteRunResult LocalShellRunner::run(const RemoteScript& script, Duration timeout, std::int64_t outputLimit,
                                      std::shared_ptr<OutputPace> outputPace, std::shared_ptr<OutputPace> inputPace) {
    const int index = runs++;
    if (fails && fails(index)) throw failure;
    Command command;
    command.executable = programPath(shell_.front());
    command.arguments.assign(shell_.begin() + 1, shell_.end());
    command.arguments.push_back("-s");
    command.environment = environment_;
    command.inheritsEnvironment = true;
    command.timeout = timeout;
    command.outputLimit = outputLimit + 262'144;
    command.standardInput = script.data();
    if (script.input) command.gatedInput = Command::GatedInput{bytesOf(script.startMark + "\n"), *script.input};
    // Paced and timed as a run over a machine's link is.
    command.outputPace = std::move(outputPace);
    command.inputPace = std::move(inputPace);
    const auto started = std::chrono::steady_clock::now();
    const CommandResult result = SystemCommandRunner(std::chrono::milliseconds(200)).run(command);
    const auto ended = std::chrono::steady_clock::now();
    const auto output = RemoteScript::output(result.output, script.startMark);
    if (!output) throw RemoteError::unreadable("the script did not start: " + result.errorText());
    RemoteRunResult answer;
    answer.exitStatus = result.exitStatus;
    answer.output = *output;
    answer.errorText = result.errorText();
    answer.elapsed = std::chrono::duration_cast<Duration>(ended - started);
    answer.outputSpan = result.outputSpan;
    if (static_cast<std::int64_t>(answer.output.size()) > outputLimit) {
        answer.output.resize(static_cast<std::size_t>(outputLimit));
        answer.isTruncated = true;
    }
    return answer;
}

}  // namespace kestrow::testing
