/*
 * Answers the provider interface for Claude Code by handing each question to the helper that knows
 * that part: discovery, prompts, transcripts, launches, live sessions or plan usage. The provider
 * itself holds just the context and one shared PlanUsageFiles object. Helpers such as
 * ClaudeDiscovery and ClaudeLaunch are built for a single call and dropped after it, so what must
 * last between calls travels in the cursors and the pass the caller hands in. Launches and the
 * plan usage check are returned as descriptions for the caller to use.
 */
#include "KestrowProviders/ClaudeCode/ClaudeCodeProvider.h"

#include "KestrowModel/Execution.h"
#include "KestrowModel/Unimplemented.h"
#include "KestrowProviders/ClaudeCode/ClaudeConsoleLaunch.h"
#include "KestrowProviders/ClaudeCode/ClaudeDiscovery.h"
#include "KestrowProviders/ClaudeCode/ClaudeLaunch.h"
#include "KestrowProviders/ClaudeCode/ClaudeLiveSessions.h"
#include "KestrowProviders/ClaudeCode/ClaudePlanUsage.h"
#include "KestrowProviders/ClaudeCode/ClaudePlanUsageCheck.h"
#include "KestrowProviders/ClaudeCode/ClaudePromptReader.h"
#include "KestrowProviders/ClaudeCode/ClaudeStatusLine.h"
#include "KestrowProviders/ClaudeCode/ClaudeStorage.h"
#include "KestrowProviders/ClaudeCode/ClaudeTranscriptReader.h"
#include "KestrowProviders/Kit/TranscriptTail.h"
#include "KestrowProviders/ClaudeCode/QueuedPrompts.h"
#include "KestrowProviders/Kit/ExecutableProbe.h"
#include "KestrowProviders/Kit/LaunchArguments.h"

namespace kestrow {

namespace {

// The features Claude Code's help text reveals, and the marker of each.
const std::vector<ExecutableProbe::ProbedCapability>& probedCapabilities() {
    // Built on the first call and then shared; the language makes that first initialisation safe
    // across threads. The last marker includes its double quotes, so the word without them does
    // not count, while the other markers are option names.
    static const std::vector<ExecutableProbe::ProbedCapability> probed{
        {"--resume", ProviderCapabilities::resume},
        {"--session-id", ProviderCapabilities::presetSessionID},
        {"--settings", ProviderCapabilities::perLaunchHooks},
        {"--remote-control", ProviderCapabilities::remoteControl},
        {"--no-chrome", ProviderCapabilities::chromeSwitch},
        {"\"dontAsk\"", ProviderCapabilities::denyUnapproved},
    };
    return probed;
}

}  // namespace

// The usage files object is made once here and lives as long as the provider, unlike the helpers
// built per call.
ClaudeCodeProvider::ClaudeCodeProvider(ProviderContext context)
    : context_(std::move(context)), usageFiles_(std::make_shared<PlanUsageFiles>()) {}

// Worked out from the context at each call and not stored, so discovery and prompt reading get
// their root from the same place.
std::filesystem::path ClaudeCodeProvider::root() const { return ClaudeStorage::root(context_); }

std::filesystem::path ClaudeCodeProvider::profileURL() const { return ClaudePlanUsage::profileURL(context_); }

// The probed capabilities depend on their markers, whereas providerTitles is passed separately and
// has no marker in that list.
ProviderAvailability ClaudeCodeProvider::availability() const {
    return ExecutableProbe::availability(ClaudeStorage::executableName, context_, probedCapabilities(),
                                         ProviderCapabilities::providerTitles);
}

std::vector<StoragePattern> ClaudeCodeProvider::storageLayout() const { return ClaudeStorage::layout(); }

// Takes no source cursors, unlike discover(), which also receives the place reached in the single
// sources. Both build a new ClaudeDiscovery, so a field added to that class would not carry over
// from one call to the next.
DiscoveryBatch ClaudeCodeProvider::bootstrap(const std::optional<IndexCursor>& cursor, IndexPass& pass) const {
    return ClaudeDiscovery(context_, root()).bootstrap(cursor, pass);
}

DiscoveryBatch ClaudeCodeProvider::discover(const std::optional<IndexCursor>& cursor,
                                            const std::unordered_map<std::string, IngestCursor>& sourceCursors,
                                            IndexPass& pass) const {
    return ClaudeDiscovery(context_, root()).discover(cursor, sourceCursors, pass);
}

QueryChunk ClaudeCodeProvider::readQueries(const QuerySource& source, const std::optional<IngestCursor>& cursor) const {
    return ClaudePromptReader(context_, root()).readQueries(source, cursor);
}

// Needs neither the context nor the root: the source is derived from the discovered session alone.
// None means there is no source to give to readQueries().
std::optional<QuerySource> ClaudeCodeProvider::querySource(const DiscoveredSession& session) const {
    return ClaudePromptReader::querySource(session);
}

// The session ID is left unnamed because the transcript path alone decides what is read. The same
// holds for turnsPage() and queuedPrompts(). All three dereference the context's file system, so
// it must be set.
ConversationTurns ClaudeCodeProvider::turns(const ProviderSessionID&, const std::filesystem::path& transcript,
                                            std::optional<int> limit) const {
    return ClaudeTranscriptReader::turns(transcript, *context_.fileSystem, limit);
}

TurnsPage ClaudeCodeProvider::turnsPage(const ProviderSessionID&, const std::filesystem::path& transcript,
                                        std::optional<TurnsPage::Place> from, std::optional<TurnsPage::Place> until,
                                        int limit) const {
    // The paging is shared code that knows no transcript format; decodeTurn is what makes it read
    // Claude Code's. A change to that function therefore reaches the pages too.
    return TranscriptTail::page(transcript, *context_.fileSystem, from, until, limit, ClaudeTranscriptReader::decodeTurn);
}

std::vector<QueuedPrompt> ClaudeCodeProvider::queuedPrompts(const ProviderSessionID&,
                                                            const std::filesystem::path& transcript) const {
    return ClaudeQueuedPrompts::of(transcript, *context_.fileSystem);
}

// Always gives a launch, as there is no session ID from outside that could be turned down.
LaunchSpec ClaudeCodeProvider::launchSpecNewSessionIn(const std::filesystem::path& folder,
                                                      const LaunchOptions& options) const {
    return ClaudeLaunch(context_).newSession(folder, options);
}

std::optional<LaunchSpec> ClaudeCodeProvider::launchSpecResuming(const ProviderSessionID& session,
                                                                 const std::filesystem::path& folder,
                                                                 const LaunchOptions& options) const {
    // The ID comes from the caller, so it is checked before any launch is built from it. One that
    // is not a plain value gives none, and callers must be ready for that.
    if (!LaunchArguments::isPlainValue(session)) {
        return std::nullopt;
    }
    return ClaudeLaunch(context_).resuming(session, folder, options);
}

LiveSessionSurvey ClaudeCodeProvider::liveSessions() const { return ClaudeSessionRegistry::survey(context_); }

// Every call passes the same PlanUsageFiles object, so anything it keeps is there for the next
// read. This const method can hand it over as changeable because constness stops at the shared
// pointer.
std::optional<PlanUsage> ClaudeCodeProvider::planUsage() const { return ClaudePlanUsage::read(context_, *usageFiles_); }

// First half of a pair: the caller gets a command here, and the result of running it goes to
// planUsageCheckOutcome(). The two must stay in step, since the second interprets what the first
// one's command yields. None means there is no command to run.
std::optional<Command> ClaudeCodeProvider::planUsageCheck(const std::filesystem::path& folder) const {
    return ClaudePlanUsageCheck::command(context_, folder);
}

std::optional<LaunchSpec> ClaudeCodeProvider::consoleLaunchSpec(const std::filesystem::path& folder,
                                                                const ConsoleLaunchOptions& options) const {
    return ClaudeConsoleLaunch(context_).spec(folder, options);
}

PlanUsageCheckOutcome ClaudeCodeProvider::planUsageCheckOutcome(const CommandResult& result) const {
    return ClaudePlanUsageCheck::outcome(result);
}

// The time is passed in by the caller and not read from a clock here, so a report can carry the
// moment its status line was seen even when it is read later.
std::optional<SessionReport> ClaudeCodeProvider::sessionReportFromStatusLine(const Bytes& statusLine,
                                                                             Date observedAt) const {
    return ClaudeStatusLine::report(statusLine, observedAt);
}

IdentityEvidence ClaudeCodeProvider::identify(const Execution&) const { unimplemented("hooks", "identify(_:)"); }

Stream<StateSignal> ClaudeCodeProvider::stateSignals(const Execution&) const {
    unimplemented("hooks", "stateSignals(for:)");
}

std::optional<StateSignal> ClaudeCodeProvider::stateSignal(const Bytes&) const {
    unimplemented("hooks", "stateSignal(fromHookPayload:)");
}

}  // namespace kestrow
