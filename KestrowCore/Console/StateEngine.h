#pragma once

#include "KestrowBase/Stream.h"
#include "KestrowModel/AgentHooks.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/Unimplemented.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kestrow {

class ProcessInspecting;
class ProcessManager;
class ProviderRegistry;
class SessionStore;
class WallClock;

// What the hook-driven state tracking would give; it is not built, so these carry nothing. They
// live in a namespace of their own because the window has a `SessionStatus` of its own.
namespace hooks {
struct ExecutionBinding {
    bool operator==(const ExecutionBinding&) const = default;
};
struct SessionStatus {
    bool operator==(const SessionStatus&) const = default;
};
}  // namespace hooks

// Keeps the place of the listener of the agents' hook socket. It opens nothing; every operation
// reports the area "hooks" as not built and stops the program, and nothing calls them.
class HookListener {
public:
    HookListener(std::filesystem::path socketURL, std::shared_ptr<const ProviderRegistry> registry)
        : socketURL_(std::move(socketURL)), registry_(std::move(registry)) {}

    [[noreturn]] void start() { unimplemented(area, "start()", reportingFile, __LINE__); }
    [[noreturn]] void stop() { unimplemented(area, "stop()", reportingFile, __LINE__); }
    // Named apart from Qt's "signals" keyword, which the window's files see.
    [[noreturn]] Stream<StateSignal> hookSignals() { unimplemented(area, "signals", reportingFile, __LINE__); }

    // The area both types report, under the one file that holds them.
    static constexpr const char* area = "hooks";
    static constexpr const char* reportingFile = "StateEngine";

    const std::filesystem::path& socketURL() const { return socketURL_; }

private:
    std::filesystem::path socketURL_;
    std::shared_ptr<const ProviderRegistry> registry_;
};

// Keeps the place of the engine that would bind executions to sessions from the hooks' signals
// and give each session's status. Like the listener, every operation reports "hooks" as not built.
class StateEngine {
public:
    StateEngine(std::shared_ptr<const ProviderRegistry> registry, std::shared_ptr<ProcessManager> processes,
                std::shared_ptr<HookListener> hooks, std::shared_ptr<SessionStore> store,
                std::shared_ptr<const ProcessInspecting> inspector, std::shared_ptr<const WallClock> clock)
        : registry_(std::move(registry)),
          processes_(std::move(processes)),
          hooks_(std::move(hooks)),
          store_(std::move(store)),
          inspector_(std::move(inspector)),
          clock_(std::move(clock)) {}

    [[noreturn]] void start() { unimplemented(area, "start()", reportingFile, __LINE__); }
    [[noreturn]] void ingest(const StateSignal&) { unimplemented(area, "ingest(_:)", reportingFile, __LINE__); }
    [[noreturn]] void bind(const ExecutionID&, const IdentityEvidence&) {
        unimplemented(area, "bind(_:using:)", reportingFile, __LINE__);
    }
    [[noreturn]] std::vector<hooks::ExecutionBinding> bindings(const ExecutionID&) const {
        unimplemented(area, "bindings(of:)", reportingFile, __LINE__);
    }
    [[noreturn]] std::optional<hooks::SessionStatus> status(const SessionKey&) const {
        unimplemented(area, "status(of:)", reportingFile, __LINE__);
    }
    [[noreturn]] Stream<hooks::SessionStatus> statuses() { unimplemented(area, "statuses", reportingFile, __LINE__); }

    const std::shared_ptr<HookListener>& hooks() const { return hooks_; }

private:
    static constexpr const char* area = HookListener::area;
    static constexpr const char* reportingFile = HookListener::reportingFile;

    std::shared_ptr<const ProviderRegistry> registry_;
    std::shared_ptr<ProcessManager> processes_;
    std::shared_ptr<HookListener> hooks_;
    std::shared_ptr<SessionStore> store_;
    std::shared_ptr<const ProcessInspecting> inspector_;
    std::shared_ptr<const WallClock> clock_;
};

}  // namespace kestrow
