/*
 * Ties the phone console's process interface to the core. One call starts a console and answers
 * its execution id, and the calls that act on a console take such an id. The object holds no state
 * of a console itself, only shared handles to the three parts it calls.
 */
#pragma once

#include "KestrowUI/Phone/PhoneConsoleProcess.h"

#include <memory>

namespace kestrow {

// Declared only, since the header uses them just through shared_ptr; the source file includes the
// full types.
class ConsoleLauncher;
class ProcessManager;
class ProviderRegistry;

// The console launched by the core's console launcher, Claude Code's availability looked at anew
// for each launch, and stopped through the process manager.
class LivePhoneConsoleProcess final : public PhoneConsoleProcess {
public:
    LivePhoneConsoleProcess(std::shared_ptr<const ConsoleLauncher> launcher, std::shared_ptr<ProcessManager> processes,
                            std::shared_ptr<const ProviderRegistry> registry);

    // Throws KestrowError when the registry has no provider for Claude, before anything is
    // launched.
    Started launch(const ConsoleLaunchOptions& options) override;
    void stop(const ExecutionID& execution) override;
    void kill(const ExecutionID& execution) override;
    void discard(const ExecutionID& execution) override;
    std::optional<std::string> token(const ExecutionID& execution) override;
    std::optional<std::string> screen(const ExecutionID& execution) override;
    bool press(const std::vector<TerminalKey>& keys, const ExecutionID& execution) override;
    bool typeLiterally(const std::string& text, const ExecutionID& execution) override;
    bool isLive(const ExecutionID& execution) override;
    std::optional<std::vector<HostedSurvey::Adoption>> adoptConsoles() override;
    Stream<ProcessEvent> events() override;

private:
    std::shared_ptr<const ConsoleLauncher> launcher_;
    std::shared_ptr<ProcessManager> processes_;
    std::shared_ptr<const ProviderRegistry> registry_;
};

}  // namespace kestrow
