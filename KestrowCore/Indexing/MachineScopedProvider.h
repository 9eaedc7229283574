#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionProvider.h"

#include <memory>
#include <string>

namespace kestrow {

// An agent's provider serving one of the user's machines. It makes the identities of what the
// wrapped provider finds unique to the machine (session keys qualified by it, transcript-source
// keys prefixed with "<machine>/") on the way out, and plain again on the way in; paths, folders
// and cursors pass unchanged (they are paths on the machine, read through its mirror). What has no
// meaning on a machine answers nothing without asking the wrapped provider. Immutable; safe to
// share between tasks.
class MachineScopedProvider final : public SessionProvider {
public:
    MachineScopedProvider(MachineID machine, std::shared_ptr<const SessionProvider> base);

    const MachineID& machine() const { return machine_; }
    const std::shared_ptr<const SessionProvider>& base() const { return base_; }

    ProviderID id() const override;
    ProviderAvailability availability() const override;
    std::optional<InstallationUpdate> installationUpdate() const override;
    std::vector<std::filesystem::path> storageRoots() const override;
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
    std::optional<LaunchSpec> launchSpecResuming(const ProviderSessionID& session, const std::filesystem::path& folder,
                                                 const LaunchOptions& options) const override;
    LiveSessionSurvey liveSessions() const override;
    std::optional<PlanUsage> planUsage() const override;
    std::optional<Command> planUsageCheck(const std::filesystem::path& folder) const override;
    std::optional<LaunchSpec> consoleLaunchSpec(const std::filesystem::path& folder,
                                                const ConsoleLaunchOptions& options) const override;
    PlanUsageCheckOutcome planUsageCheckOutcome(const CommandResult& result) const override;
    std::optional<SessionReport> sessionReportFromStatusLine(const Bytes& statusLine, Date observedAt) const override;
    std::optional<SessionReport> sessionReportOf(const ProviderSessionID& session,
                                                 const std::filesystem::path& folder) const override;
    IdentityEvidence identify(const Execution& execution) const override;
    Stream<StateSignal> stateSignals(const Execution& execution) const override;
    std::optional<StateSignal> stateSignal(const Bytes& hookPayload) const override;

    QueryChunk qualified(const QueryChunk& chunk) const;
    DiscoveryBatch qualified(const DiscoveryBatch& batch) const;

private:
    // "<machine>/": the prefix of this machine's transcript-source keys, separator included, so
    // that a machine whose id merely begins with this one's is never taken for it.
    std::string sourcePrefix() const;
    std::string qualifiedSourceKey(const std::string& key) const;
    // The key without this machine's prefix; none when it lacks the prefix.
    std::optional<std::string> plainSourceKey(const std::string& key) const;

    MachineID machine_;
    std::shared_ptr<const SessionProvider> base_;
};

}  // namespace kestrow
