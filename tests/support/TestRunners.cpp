/*
 * Answers any command, without running it, with a fixed environment laid out as a captured one:
 * start marker, null byte, null-terminated name=value entries, end marker.
 */
#include "tests/support/TestRunners.h"

#include "KestrowCore/System/ShellEnvironment.h"

namespace kestrow::testing {

CapturedEnvironmentRunner::CapturedEnvironmentRunner(Command::Environment environment)
    : environment_(std::move(environment)) {}

CommandResult CapturedEnvironmentRunner::run(const Command&) {
    std::string output(ShellEnvironment::startMarker);
    output.push_back('\0');
    for (const auto& [name, value] : environment_) {
        output += name + "=" + value;
        // A null byte cannot occur in an environment value, while a newline can.
        output.push_back('\0');
    }
    output += ShellEnvironment::endMarker;
    CommandResult result;
    result.output.assign(output.begin(), output.end());
    return result;
}

}  // namespace kestrow::testing
