#pragma once

#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowModel/Command.h"
#include "tests/support/TempDir.h"
#include "tests/support/TmuxHarness.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrow::testing {

// Runs commands through this computer's real runner and remembers their arguments. A rule may
// fail chosen invocations instead of running them (a refusal with status 1).
class RecordingRunner final : public CommandRunning {
public:
    RecordingRunner();

    CommandResult run(const Command& command) override;

    std::vector<std::vector<std::string>> invocations() const;
    // The invocations whose first operation word (after the common tmux prefix) is `operation`.
    std::vector<std::vector<std::string>> invocationsOf(const std::string& operation) const;
    void clear();
    void failWhen(std::function<bool(const std::vector<std::string>& arguments)> rule);

private:
    std::shared_ptr<CommandRunning> real_;
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> invocations_;
    std::function<bool(const std::vector<std::string>&)> failing_;
};

// The application's private tmux server for one test: its socket and configuration in a short
// temp folder of its own, configured as at start-up, killed when the value goes.
class PrivateTmuxServer {
public:
    PrivateTmuxServer();
    ~PrivateTmuxServer();
    PrivateTmuxServer(const PrivateTmuxServer&) = delete;
    PrivateTmuxServer& operator=(const PrivateTmuxServer&) = delete;

    const TmuxServer& server() const { return server_; }
    RecordingRunner& runner() const { return *runner_; }
    const TempDir& folder() const { return folder_; }

    // Runs tmux on this server directly (not through the recorder); answers its standard output,
    // throwing with tmux's message when it fails.
    std::string tmux(const std::vector<std::string>& arguments) const;
    // "display-message -p -t <target> <format>", trimmed.
    std::string format(const std::string& target, const std::string& text) const;

private:
    TempDir folder_;
    std::shared_ptr<RecordingRunner> runner_;
    TmuxServer server_;
};

}  // namespace kestrow::testing
