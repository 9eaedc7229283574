#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Stream.h"
#include "KestrowBase/Time.h"
#include "KestrowModel/AgentHooks.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/ConsoleLaunchOptions.h"
#include "KestrowModel/ConversationTurns.h"
#include "KestrowModel/DiscoveredSession.h"
#include "KestrowModel/DiscoveryBatch.h"
#include "KestrowModel/IndexPass.h"
#include "KestrowModel/IngestCursor.h"
#include "KestrowModel/InstallationUpdate.h"
#include "KestrowModel/LaunchOptions.h"
#include "KestrowModel/LaunchSpec.h"
#include "KestrowModel/LiveSessionSurvey.h"
#include "KestrowModel/PlanUsage.h"
#include "KestrowModel/PlanUsageCheckOutcome.h"
#include "KestrowModel/ProviderAvailability.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/QueryChunk.h"
#include "KestrowModel/QueuedPrompt.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionReport.h"
#include "KestrowModel/StoragePattern.h"
#include "KestrowModel/TurnsPage.h"

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrow {

struct Execution;

// What the application knows of one agent: how to find and launch its program, and how to read
// the files it writes into sessions and prompts. A provider serves one place (this computer or a
// machine) through its context. Every requirement may be called from any task at the same time;
// the ones that wait (running the program, reading files) block the calling worker thread. All
// state between calls travels in the cursors the store hands back.
class SessionProvider {
public:
    virtual ~SessionProvider() = default;

    // 1
    virtual ProviderID id() const = 0;
    // 2. Probes the program afresh; never throws (callers cache the answer).
    virtual ProviderAvailability availability() const = 0;
    // 3. How the agent's program would be updated; none when the provider offers no update.
    virtual std::optional<InstallationUpdate> installationUpdate() const = 0;
    // 4. The folders in which the agent keeps its files.
    virtual std::vector<std::filesystem::path> storageRoots() const = 0;
    // 5. The kinds of files under those folders.
    virtual std::vector<StoragePattern> storageLayout() const = 0;
    // 6. The sessions known without opening a transcript, from the index cursor on.
    virtual DiscoveryBatch bootstrap(const std::optional<IndexCursor>& cursor, IndexPass& pass) const = 0;
    // 7. The sessions and prompts of the transcripts that changed since the cursor, and a share of
    // the older ones. `sourceCursors` holds the stored cursors of earlier chunks by source key.
    virtual DiscoveryBatch discover(const std::optional<IndexCursor>& cursor,
                                    const std::unordered_map<std::string, IngestCursor>& sourceCursors,
                                    IndexPass& pass) const = 0;
    // 8. The prompts of one source after the cursor (none: from the file's start).
    virtual QueryChunk readQueries(const QuerySource& source, const std::optional<IngestCursor>& cursor) const = 0;
    // 9. Where a discovered session's prompts come from; none when it has no such source.
    virtual std::optional<QuerySource> querySource(const DiscoveredSession& session) const = 0;
    // 10. The newest turns of a transcript, at most `limit` (none: every turn).
    virtual ConversationTurns turns(const ProviderSessionID& session, const std::filesystem::path& transcript,
                                    std::optional<int> limit) const = 0;
    // 10b. At most `limit` turns of a transcript that end at or before `from` (none: its end) and
    // after `until` when one is given, newest first, read backwards with a bound.
    virtual TurnsPage turnsPage(const ProviderSessionID& session, const std::filesystem::path& transcript,
                                std::optional<TurnsPage::Place> from, std::optional<TurnsPage::Place> until,
                                int limit) const = 0;
    // 11. The prompts waiting in the agent's queue; the default knows of none.
    virtual std::vector<QueuedPrompt> queuedPrompts(const ProviderSessionID& session,
                                                    const std::filesystem::path& transcript) const;
    // 12
    virtual LaunchSpec launchSpecNewSessionIn(const std::filesystem::path& folder,
                                              const LaunchOptions& options) const = 0;
    // 13. None when the agent cannot resume that conversation.
    virtual std::optional<LaunchSpec> launchSpecResuming(const ProviderSessionID& session,
                                                         const std::filesystem::path& folder,
                                                         const LaunchOptions& options) const = 0;
    // 14. Never throws: what could not be surveyed is in the survey's coverage.
    virtual LiveSessionSurvey liveSessions() const = 0;
    // 15. None when there is no usage to show.
    virtual std::optional<PlanUsage> planUsage() const = 0;
    // 16. The command that makes the agent refresh its plan usage, run in `folder`; none when the
    // agent has no such check.
    virtual std::optional<Command> planUsageCheck(const std::filesystem::path& folder) const = 0;
    // 17. None when the agent cannot be the console.
    virtual std::optional<LaunchSpec> consoleLaunchSpec(const std::filesystem::path& folder,
                                                        const ConsoleLaunchOptions& options) const = 0;
    // 18. How a run of the check went; the default takes a zero exit status for a pass.
    virtual PlanUsageCheckOutcome planUsageCheckOutcome(const CommandResult& result) const;
    // 19. A report from the status-line object a launch relayed; none when the bytes are not one.
    virtual std::optional<SessionReport> sessionReportFromStatusLine(const Bytes& statusLine,
                                                                     Date observedAt) const = 0;
    // 20. A report read from the session's own files.
    virtual std::optional<SessionReport> sessionReportOf(const ProviderSessionID& session,
                                                         const std::filesystem::path& folder) const = 0;
    // 21 to 23: the agent-hook area, not built.
    virtual IdentityEvidence identify(const Execution& execution) const = 0;
    virtual Stream<StateSignal> stateSignals(const Execution& execution) const = 0;
    virtual std::optional<StateSignal> stateSignal(const Bytes& hookPayload) const = 0;
};

}  // namespace kestrow
