#pragma once

#include "tests/support/TableInspector.h"
#include "tests/support/ManualWallClock.h"
#include "KestrowBase/Locked.h"
#include "KestrowCore/Launching/LaunchHosting.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowModel/ExternalSessionSurvey.h"
#include "KestrowModel/ProcessInspecting.h"
#include "KestrowModel/RemoteRunning.h"
#include "KestrowModel/SessionProvider.h"
#include "KestrowModel/WallClock.h"
#include "tests/support/Eventually.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kestrow::testing {

inline MachineID machine(const std::string& text) {
    return *MachineID::fromRawValue(text);
}

// A listed session as the store would give it.
inline SessionSummary summary(ProviderID provider, const std::string& id,
                              std::optional<std::string> conversationID = std::nullopt,
                              std::optional<MachineID> on = std::nullopt) {
    SessionSummary result{SessionKey::session(provider, id).qualified(on)};
    result.provider = provider;
    result.conversationID = std::move(conversationID);
    return result;
}

inline LiveSessionRecord record(std::int32_t pid, std::optional<std::string> sessionID = std::nullopt,
                                std::optional<std::string> bridge = std::nullopt) {
    LiveSessionRecord result;
    result.pid = pid;
    result.sessionID = std::move(sessionID);
    result.bridgeSessionID = std::move(bridge);
    return result;
}

// A provider whose answers the test sets; it records the launch options it was given.
class ScriptedProvider final : public SessionProvider {
public:
    explicit ScriptedProvider(ProviderID id = ProviderID::claude) : id_(id) {}

    std::function<LiveSessionSurvey()> onLiveSessions = [] { return LiveSessionSurvey{}; };
    std::function<ProviderAvailability()> onAvailability = [] { return ProviderAvailability::missing(); };
    std::optional<InstallationUpdate> update{};
    bool answersResume = true;
    std::function<std::optional<SessionReport>(const Bytes&, Date)> onStatusLine = [](const Bytes&, Date) {
        return std::optional<SessionReport>{};
    };
    std::function<std::optional<SessionReport>(const ProviderSessionID&, const std::filesystem::path&)> onTranscript =
        [](const ProviderSessionID&, const std::filesystem::path&) { return std::optional<SessionReport>{}; };

    mutable Locked<std::vector<LaunchOptions>> launchOptions;
    mutable std::atomic<int> availabilityQuestions{0};
    mutable std::atomic<int> statusLineReads{0};
    mutable std::atomic<int> transcriptReads{0};

    void setUsable(ProviderCapabilities capabilities, std::optional<std::string> version = "1.0.0") {
        onAvailability = [capabilities, version] {
            return ProviderAvailability::usable("/usr/bin/agent", version, capabilities);
        };
    }
    LaunchOptions lastOptions() const {
        return launchOptions.withLock([](const std::vector<LaunchOptions>& all) { return all.back(); });
    }

    ProviderID id() const override { return id_; }
    ProviderAvailability availability() const override {
        ++availabilityQuestions;
        return onAvailability();
    }
    std::optional<InstallationUpdate> installationUpdate() const override { return update; }
    std::vector<std::filesystem::path> storageRoots() const override { return {}; }
    std::vector<StoragePattern> storageLayout() const override { return {}; }
    DiscoveryBatch bootstrap(const std::optional<IndexCursor>&, IndexPass&) const override { return {}; }
    DiscoveryBatch discover(const std::optional<IndexCursor>&, const std::unordered_map<std::string, IngestCursor>&,
                            IndexPass&) const override {
        return {};
    }
    QueryChunk readQueries(const QuerySource& source, const std::optional<IngestCursor>&) const override {
        QueryChunk chunk;
        chunk.source = source;
        return chunk;
    }
    std::optional<QuerySource> querySource(const DiscoveredSession&) const override { return std::nullopt; }
    ConversationTurns turns(const ProviderSessionID&, const std::filesystem::path&, std::optional<int>) const override {
        return ConversationTurns::none();
    }
    TurnsPage turnsPage(const ProviderSessionID&, const std::filesystem::path&, std::optional<TurnsPage::Place>,
                        std::optional<TurnsPage::Place>, int) const override {
        return {};
    }
    LaunchSpec launchSpecNewSessionIn(const std::filesystem::path& folder, const LaunchOptions& options) const override {
        launchOptions.withLock([&](std::vector<LaunchOptions>& all) { all.push_back(options); });
        LaunchSpec spec;
        spec.executable = "/usr/bin/agent";
        spec.workingDirectory = folder;
        if (options.sessionID) spec.arguments = {"--session-id", *options.sessionID};
        return spec;
    }
    std::optional<LaunchSpec> launchSpecResuming(const ProviderSessionID& session, const std::filesystem::path& folder,
                                                 const LaunchOptions& options) const override {
        launchOptions.withLock([&](std::vector<LaunchOptions>& all) { all.push_back(options); });
        if (!answersResume) return std::nullopt;
        LaunchSpec spec;
        spec.executable = "/usr/bin/agent";
        spec.arguments = {"--resume", session};
        spec.workingDirectory = folder;
        spec.conversationID = "what the provider put there";
        return spec;
    }
    LiveSessionSurvey liveSessions() const override { return onLiveSessions(); }
    std::optional<PlanUsage> planUsage() const override { return std::nullopt; }
    std::optional<Command> planUsageCheck(const std::filesystem::path&) const override { return std::nullopt; }
    std::optional<LaunchSpec> consoleLaunchSpec(const std::filesystem::path&, const ConsoleLaunchOptions&) const override {
        return std::nullopt;
    }
    std::optional<SessionReport> sessionReportFromStatusLine(const Bytes& data, Date observedAt) const override {
        ++statusLineReads;
        return onStatusLine(data, observedAt);
    }
    std::optional<SessionReport> sessionReportOf(const ProviderSessionID& session,
                                                 const std::filesystem::path& transcript) const override {
        ++transcriptReads;
        return onTranscript(session, transcript);
    }
    IdentityEvidence identify(const Execution&) const override { return {}; }
    Stream<StateSignal> stateSignals(const Execution&) const override { return Stream<StateSignal>::finished(); }
    std::optional<StateSignal> stateSignal(const Bytes&) const override { return std::nullopt; }

private:
    ProviderID id_;
};

// Hosting that starts nothing: it records each launch and answers an execution for it.
class RecordingHosting final : public LaunchHosting {
public:
    struct Started {
        LaunchSpec spec;
        ProviderID provider;
        ExecutionID execution;
        std::optional<SessionKey> session;
        std::optional<MachineID> machine;
    };

    std::map<MachineID, bool> holds;
    std::optional<HookDelivery> hooks = HookDelivery{"/app/kestrow-hook", "/support/hook.sock"};
    std::filesystem::path launches = "/support/launches";
    std::unordered_map<ProcessRef, ExecutionID> agents;
    std::unordered_map<ProcessRef, ExecutionID> consoles;
    Locked<std::vector<Started>> started;

    std::optional<HookDelivery> hookDelivery() const override { return hooks; }
    std::optional<StatusLineRelay> statusLineRelay(const ExecutionID& execution) const override {
        if (!hooks) return std::nullopt;
        return StatusLineRelay{"/app/kestrow-hook", statusLineReport(execution)};
    }
    std::filesystem::path statusLineReport(const ExecutionID& execution) const override {
        return launches / execution.text() / "statusline.json";
    }
    std::optional<bool> holdsSessionsInTmux(const MachineID& machine) override {
        auto found = holds.find(machine);
        return found == holds.end() ? std::nullopt : std::optional<bool>(found->second);
    }
    Execution launch(const LaunchSpec& spec, ProviderID provider, const ExecutionID& execution,
                     const std::optional<SessionKey>& session) override {
        return record({spec, provider, execution, session, std::nullopt});
    }
    Execution launchRemote(const LaunchSpec& spec, ProviderID provider, const ExecutionID& execution,
                           const std::optional<SessionKey>& session, const MachineID& machine, ExecutionRole) override {
        return record({spec, provider, execution, session, machine});
    }
    std::unordered_map<ProcessRef, ExecutionID> liveProcesses() const override { return agents; }
    std::unordered_map<ProcessRef, ExecutionID> liveConsoleProcesses() const override { return consoles; }

    std::vector<Started> launched() const {
        return started.withLock([](const std::vector<Started>& all) { return all; });
    }

private:
    Execution record(Started launch) {
        Execution execution{launch.execution, launch.provider, launch.spec.workingDirectory, Date{}, false,
                            std::nullopt, std::nullopt, ExecutionHost{ExecutionHost::Direct{}}};
        started.withLock([&](std::vector<Started>& all) { all.push_back(std::move(launch)); });
        return execution;
    }
};

// Runs machine scripts in a local shell, the way the ssh runner feeds them to "/bin/sh -s" on a
// machine: the whole enveloped script on standard input, the output after the start mark.
class LocalShellRunner final : public RemoteRunning {
public:
    // `shell` is the program and its arguments before "-s" ({"/bin/sh"} or {"busybox", "sh"}).
    explicit LocalShellRunner(std::vector<std::string> shell, Command::Environment environment = {})
        : shell_(std::move(shell)), environment_(std::move(environment)) {}

    // Fails the runs (counted from 0) it answers true for with `failure`, running nothing.
    std::function<bool(int run)> fails;
    RemoteError failure = RemoteError::timedOut(std::chrono::seconds(20));
    std::atomic<int> runs{0};

    using RemoteRunning::run;
    RemoteRunResult run(const RemoteScript& script, Duration timeout, std::int64_t outputLimit,
                        std::shared_ptr<OutputPace>, std::shared_ptr<OutputPace>) override;
    std::shared_ptr<RemoteChannel> open(const RemoteScript&) override {
        throw RemoteError::refused("a local shell runs no channels");
    }
    std::shared_ptr<RemoteRunning> leasing(RemoteChannelKind) const override {
        return std::make_shared<LocalShellRunner>(shell_, environment_);
    }
    std::shared_ptr<RemoteChannelBudget> channelBudget() const override { return nullptr; }

private:
    std::vector<std::string> shell_;
    Command::Environment environment_;
};

// The program at the path, or the first one of that name on the PATH.
std::filesystem::path programPath(const std::string& name);


using StillClock = ManualWallClock;

}  // namespace kestrow::testing
