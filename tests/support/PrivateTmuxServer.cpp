/*
 * Gives a test its own tmux server and a record of the commands the code under test sends to it.
 * RecordingRunner notes each command's arguments, then either refuses it by the test's rule or
 * passes it to the real runner. PrivateTmuxServer hands that recorder to its TmuxServer, while its
 * own tmux(), format() and shutdown use separate runners, so they are neither recorded nor
 * refused.
 */
#include "tests/support/PrivateTmuxServer.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/System/SystemCommandRunner.h"

#include <stdexcept>

namespace kestrow::testing {

namespace {

// The tmux prefix every TmuxServer invocation carries: "-u -S <socket> -f <configuration>".
constexpr std::size_t commonPrefix = 5;

}  // namespace

RecordingRunner::RecordingRunner() : real_(std::make_shared<SystemCommandRunner>(std::chrono::milliseconds(500))) {}

CommandResult RecordingRunner::run(const Command& command) {
    std::function<bool(const std::vector<std::string>&)> failing;
    {
        std::lock_guard lock(mutex_);
        invocations_.push_back(command.arguments);
        failing = failing_;
    }
    // The rule was copied under the lock and is called without it, so it may itself ask for
    // invocations(), and commands can run in parallel. A refused command has already been
    // recorded.
    if (failing && failing(command.arguments)) {
        CommandResult refused;
        refused.exitStatus = 1;
        std::string text = "refused by the test";
        refused.errorOutput.assign(text.begin(), text.end());
        return refused;
    }
    return real_->run(command);
}

std::vector<std::vector<std::string>> RecordingRunner::invocations() const {
    std::lock_guard lock(mutex_);
    return invocations_;
}

std::vector<std::vector<std::string>> RecordingRunner::invocationsOf(const std::string& operation) const {
    std::vector<std::vector<std::string>> found;
    for (auto& arguments : invocations()) {
        if (arguments.size() > commonPrefix && arguments[commonPrefix] == operation) {
            // The prefix is cut off, so a kill-server call is found as {"kill-server"}, with the
            // operation at index 0.
            found.emplace_back(arguments.begin() + commonPrefix, arguments.end());
        }
    }
    return found;
}

void RecordingRunner::clear() {
    std::lock_guard lock(mutex_);
    invocations_.clear();
}

// Replaces the previous rule; an empty function lets all commands run again. clear() leaves the
// rule in place.
void RecordingRunner::failWhen(std::function<bool(const std::vector<std::string>&)> rule) {
    std::lock_guard lock(mutex_);
    failing_ = std::move(rule);
}

PrivateTmuxServer::PrivateTmuxServer()
    : folder_("kt"),
      runner_(std::make_shared<RecordingRunner>()),
      server_(tmuxOnPath(), folder_ / "tmux.sock", folder_ / "tmux.conf", runner_) {
    server_.writeConfiguration();
    // Forgets whatever setting up the configuration ran, so a test starts with an empty record.
    runner_->clear();
}

PrivateTmuxServer::~PrivateTmuxServer() {
    try {
        // Runs while folder_, which holds the socket, still exists. An exception leaving a
        // destructor would end the test program, hence the catch.
        SystemCommandRunner(std::chrono::milliseconds(100)).run(server_.command({"kill-server"}));
    } catch (const std::exception&) {
    }
}

std::string PrivateTmuxServer::tmux(const std::vector<std::string>& arguments) const {
    CommandResult result = SystemCommandRunner(std::chrono::milliseconds(100)).run(server_.command(arguments));
    if (result.exitStatus != 0) {
        throw std::runtime_error("tmux " + (arguments.empty() ? std::string() : arguments.front()) + ": " +
                                 result.errorText());
    }
    return result.outputText();
}

std::string PrivateTmuxServer::format(const std::string& target, const std::string& text) const {
    return text::trimmed(tmux({"display-message", "-p", "-t", target, text}));
}

}  // namespace kestrow::testing
