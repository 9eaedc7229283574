/*
 * Builds the argument lists that create many detached tmux sessions in few runs, and makes the ids
 * to name them with. It starts nothing itself; the caller runs each list.
 */
#include "tests/support/HostedSessions.h"

#include "KestrowCore/Tmux/TmuxServer.h"

#include <algorithm>

namespace kestrow::testing {

std::vector<std::vector<std::string>> hostedSessionCommands(const std::vector<ExecutionID>& executions,
                                                            const std::filesystem::path& folder,
                                                            const std::string& shellCommand, std::size_t perCall) {
    std::vector<std::vector<std::string>> calls;
    // perCall must be above zero for the loop to advance. 120 executions at 50 per call give lists
    // of 50, 50 and 20.
    for (std::size_t first = 0; first < executions.size(); first += perCall) {
        std::vector<std::string> words;
        const std::size_t end = std::min(executions.size(), first + perCall);
        for (std::size_t index = first; index < end; ++index) {
            // The separator is a word of its own and goes between commands, so a list neither
            // starts nor ends with it.
            if (index > first) words.emplace_back(";");
            // The "--" ends tmux's options; the shell and its arguments follow as separate words.
            const std::vector<std::string> session{"new-session", "-d", "-s", TmuxServer::sessionName(executions[index]),
                                                   "-x", "100", "-y", "30", "-c", folder.string(),
                                                   "-e", "KESTROW_PROVIDER=claude",
                                                   "-e", "KESTROW_ROLE=agent",
                                                   "-e", "KESTROW_WORKING_DIRECTORY=" + folder.string(),
                                                   "--", "/bin/sh", "-c", shellCommand};
            words.insert(words.end(), session.begin(), session.end());
        }
        calls.push_back(std::move(words));
    }
    return calls;
}

std::vector<ExecutionID> randomExecutions(std::size_t count) {
    std::vector<ExecutionID> made;
    for (std::size_t index = 0; index < count; ++index) made.push_back(ExecutionID::random());
    return made;
}

}  // namespace kestrow::testing
