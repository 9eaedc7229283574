/*
 * Wraps a provider by translating identities at its boundary and forwarding the rest. Incoming
 * source and session keys are stripped of the machine before the wrapped provider sees them, and
 * the batches, chunks and sources it returns are qualified again through the two qualified
 * overloads and qualifiedSourceKey. Calls that take a bare ProviderSessionID, a path or an
 * execution go straight through, while a few queries answer nothing here. The only state is the
 * machine and the shared provider, both fixed at construction.
 */
#include "KestrowCore/Indexing/MachineScopedProvider.h"

namespace kestrow {

namespace {

// Rebuilds the table instead of editing it, because the keys of an unordered_map are const in
// place. Values are copied unchanged.
template <class Value>
std::unordered_map<SessionKey, Value> qualifiedKeys(const std::unordered_map<SessionKey, Value>& table,
                                                    const MachineID& machine) {
    std::unordered_map<SessionKey, Value> result;
    result.reserve(table.size());
    // Should two keys qualify to the same key, the first one met stays.
    for (const auto& [key, value] : table) result.try_emplace(key.qualified(machine), value);
    return result;
}

}  // namespace

// The base must not be null: the forwarding methods dereference it without a check.
MachineScopedProvider::MachineScopedProvider(MachineID machine, std::shared_ptr<const SessionProvider> base)
    : machine_(std::move(machine)), base_(std::move(base)) {}

ProviderID MachineScopedProvider::id() const { return base_->id(); }

ProviderAvailability MachineScopedProvider::availability() const { return base_->availability(); }

std::optional<InstallationUpdate> MachineScopedProvider::installationUpdate() const { return std::nullopt; }

std::vector<std::filesystem::path> MachineScopedProvider::storageRoots() const { return base_->storageRoots(); }

std::vector<StoragePattern> MachineScopedProvider::storageLayout() const { return base_->storageLayout(); }

DiscoveryBatch MachineScopedProvider::bootstrap(const std::optional<IndexCursor>& cursor, IndexPass& pass) const {
    return qualified(base_->bootstrap(cursor, pass));
}

DiscoveryBatch MachineScopedProvider::discover(const std::optional<IndexCursor>& cursor,
                                               const std::unordered_map<std::string, IngestCursor>& sourceCursors,
                                               IndexPass& pass) const {
    // Only this machine's cursors reach the wrapped provider, under the plain keys it knows. With
    // machine "m1", "m1/a" is passed as "a", while "m2/a" and an unprefixed "a" are dropped.
    // Stripping one common prefix keeps distinct keys distinct, so emplace never meets a
    // duplicate.
    std::unordered_map<std::string, IngestCursor> own;
    for (const auto& [key, sourceCursor] : sourceCursors) {
        if (auto plain = plainSourceKey(key)) own.emplace(std::move(*plain), sourceCursor);
    }
    return qualified(base_->discover(cursor, own, pass));
}

QueryChunk MachineScopedProvider::readQueries(const QuerySource& source,
                                              const std::optional<IngestCursor>& cursor) const {
    // Unlike in discover, a key without this machine's prefix is not rejected but passed on as it
    // stands. The returned chunk has its source key prefixed in either case.
    QuerySource plain = source;
    if (auto key = plainSourceKey(source.key)) plain.key = std::move(*key);
    return qualified(base_->readQueries(plain, cursor));
}

std::optional<QuerySource> MachineScopedProvider::querySource(const DiscoveredSession& session) const {
    // The wrapped provider gets a copy with the unqualified session key. The source it returns is
    // prefixed, so that readQueries can later strip the key again; an empty answer stays empty.
    DiscoveredSession plain = session;
    plain.key = session.key.unqualified();
    auto source = base_->querySource(plain);
    if (source) source->key = qualifiedSourceKey(source->key);
    return source;
}

ConversationTurns MachineScopedProvider::turns(const ProviderSessionID& session,
                                               const std::filesystem::path& transcript,
                                               std::optional<int> limit) const {
    return base_->turns(session, transcript, limit);
}

TurnsPage MachineScopedProvider::turnsPage(const ProviderSessionID& session, const std::filesystem::path& transcript,
                                           std::optional<TurnsPage::Place> from, std::optional<TurnsPage::Place> until,
                                           int limit) const {
    return base_->turnsPage(session, transcript, from, until, limit);
}

std::vector<QueuedPrompt> MachineScopedProvider::queuedPrompts(const ProviderSessionID& session,
                                                               const std::filesystem::path& transcript) const {
    return base_->queuedPrompts(session, transcript);
}

LaunchSpec MachineScopedProvider::launchSpecNewSessionIn(const std::filesystem::path& folder,
                                                         const LaunchOptions& options) const {
    return base_->launchSpecNewSessionIn(folder, options);
}

std::optional<LaunchSpec> MachineScopedProvider::launchSpecResuming(const ProviderSessionID& session,
                                                                    const std::filesystem::path& folder,
                                                                    const LaunchOptions& options) const {
    return base_->launchSpecResuming(session, folder, options);
}

LiveSessionSurvey MachineScopedProvider::liveSessions() const { return base_->liveSessions(); }

std::optional<PlanUsage> MachineScopedProvider::planUsage() const { return std::nullopt; }

std::optional<Command> MachineScopedProvider::planUsageCheck(const std::filesystem::path&) const {
    return std::nullopt;
}

std::optional<LaunchSpec> MachineScopedProvider::consoleLaunchSpec(const std::filesystem::path&,
                                                                   const ConsoleLaunchOptions&) const {
    return std::nullopt;
}

// Forwarded even though planUsageCheck offers no command here: reading a result needs only the
// result passed in.
PlanUsageCheckOutcome MachineScopedProvider::planUsageCheckOutcome(const CommandResult& result) const {
    return base_->planUsageCheckOutcome(result);
}

std::optional<SessionReport> MachineScopedProvider::sessionReportFromStatusLine(const Bytes&, Date) const {
    return std::nullopt;
}

std::optional<SessionReport> MachineScopedProvider::sessionReportOf(const ProviderSessionID& session,
                                                                    const std::filesystem::path& folder) const {
    return base_->sessionReportOf(session, folder);
}

// The evidence carries no session key yet (the agent-hook area is not built), so there is
// nothing to qualify.
IdentityEvidence MachineScopedProvider::identify(const Execution& execution) const {
    return base_->identify(execution);
}

Stream<StateSignal> MachineScopedProvider::stateSignals(const Execution& execution) const {
    return base_->stateSignals(execution);
}

std::optional<StateSignal> MachineScopedProvider::stateSignal(const Bytes& hookPayload) const {
    return base_->stateSignal(hookPayload);
}

// Apply exactly once to a chunk from the wrapped provider. The prefix is added without checking
// for one, so with machine "m1" a second pass would turn "m1/a" into "m1/m1/a". Fields other than
// the source key, queries and pages are carried over by the initial copy.
QueryChunk MachineScopedProvider::qualified(const QueryChunk& chunk) const {
    QueryChunk result = chunk;
    result.source.key = qualifiedSourceKey(chunk.source.key);
    result.queries = qualifiedKeys(chunk.queries, machine_);
    result.pages = qualifiedKeys(chunk.pages, machine_);
    return result;
}

// Session keys and the keys inside the chunks must be qualified together, with the same machine,
// or a session in the batch would no longer match its own queries and pages.
DiscoveryBatch MachineScopedProvider::qualified(const DiscoveryBatch& batch) const {
    DiscoveryBatch result = batch;
    for (auto& session : result.sessions) session.key = session.key.qualified(machine_);
    for (auto& chunk : result.chunks) chunk = qualified(chunk);
    return result;
}

std::string MachineScopedProvider::sourcePrefix() const { return machine_.rawValue() + "/"; }

std::string MachineScopedProvider::qualifiedSourceKey(const std::string& key) const { return sourcePrefix() + key; }

// Inverse of qualifiedSourceKey: for machine "m1", "m1/a/b" gives "a/b", since only the leading
// prefix is removed. A key equal to the prefix gives an empty string, which is still a value and
// distinct from the nullopt for a foreign key.
std::optional<std::string> MachineScopedProvider::plainSourceKey(const std::string& key) const {
    const std::string prefix = sourcePrefix();
    if (!key.starts_with(prefix)) return std::nullopt;
    return key.substr(prefix.size());
}

}  // namespace kestrow
