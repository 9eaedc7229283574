#pragma once

#include "KestrowModel/SessionProvider.h"
#include "KestrowProviders/Kit/PlanUsageFiles.h"
#include "KestrowProviders/Kit/ProviderContext.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrow {

// The provider of Claude Code, the agent whose program is "claude". An immutable value apart
// from its plan-usage cache, which its copies share; everything else between calls travels in
// the cursors the store hands back, so any requirement may run on any task.
class ClaudeCodeProvider final : public SessionProvider {
public:
    explicit ClaudeCodeProvider(ProviderContext context);

    const ProviderContext& context() const { return context_; }
    // Claude Code's root folder, recomputed from the context on every use.
    std::filesystem::path root() const;
    // Where Claude Code keeps its profile (the signed-in account and its cached plan usage).
    std::filesystem::path profileURL() const;

    ProviderID id() const override { return ProviderID::claude; }
    ProviderAvailability availability() const override;
    // Claude Code's program updates itself: no update is offered.
    std::optional<InstallationUpdate> installationUpdate() const override { return std::nullopt; }
    std::vector<std::filesystem::path> storageRoots() const override { return {root()}; }
    std::vector<StoragePattern> storageLayout() const override;
    DiscoveryBatch bootstrap(const std::optional<IndexCursor>& cursor, IndexPass& pass) const override;
    DiscoveryBatch discover(const std::optional<IndexCursor>& cursor,
                            const std::unordered_map<std::string, IngestCursor>& sourceCursors,
                            IndexPass& pass) const override;
    QueryChunk readQueries(const QuerySource& source, const std::optional<IngestCursor>& cursor) const override;
    std::optional<QuerySource> querySource(const DiscoveredSession& session) const override;
    ConversationTurns turns(const ProviderSessionID& session, const std::filesystem::path& transcript,
                            std::optional<int> limit) const override;
    TurnsPage turnsPage(const ProviderSessionID& session, const std::filesystem::path& transcript,
                        std::optional<TurnsPage::Place> from, std::optional<TurnsPage::Place> until,
                        int limit) const override;
    std::vector<QueuedPrompt> queuedPrompts(const ProviderSessionID& session,
                                            const std::filesystem::path& transcript) const override;
    LaunchSpec launchSpecNewSessionIn(const std::filesystem::path& folder, const LaunchOptions& options) const override;
    // Never none for Claude Code.
    std::optional<LaunchSpec> launchSpecResuming(const ProviderSessionID& session, const std::filesystem::path& folder,
                                                 const LaunchOptions& options) const override;
    LiveSessionSurvey liveSessions() const override;
    std::optional<PlanUsage> planUsage() const override;
    std::optional<Command> planUsageCheck(const std::filesystem::path& folder) const override;
    // Never none for Claude Code.
    std::optional<LaunchSpec> consoleLaunchSpec(const std::filesystem::path& folder,
                                                const ConsoleLaunchOptions& options) const override;
    PlanUsageCheckOutcome planUsageCheckOutcome(const CommandResult& result) const override;
    std::optional<SessionReport> sessionReportFromStatusLine(const Bytes& statusLine, Date observedAt) const override;
    // Claude Code's own files carry no session report.
    std::optional<SessionReport> sessionReportOf(const ProviderSessionID&, const std::filesystem::path&) const override {
        return std::nullopt;
    }
    IdentityEvidence identify(const Execution& execution) const override;
    Stream<StateSignal> stateSignals(const Execution& execution) const override;
    std::optional<StateSignal> stateSignal(const Bytes& hookPayload) const override;

private:
    ProviderContext context_;
    std::shared_ptr<PlanUsageFiles> usageFiles_;
};

}  // namespace kestrow
