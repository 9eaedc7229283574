#pragma once

#include "KestrowModel/SessionProvider.h"
#include "KestrowProviders/Codex/CodexRecords.h"
#include "KestrowProviders/Codex/CodexTurnCache.h"
#include "KestrowProviders/Codex/CodexUsageScan.h"
#include "KestrowProviders/Kit/PlanUsageFiles.h"
#include "KestrowProviders/Kit/ProviderContext.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace kestrow {

// The provider of Codex, the agent whose program is "codex". Codex keeps one rollout file per
// conversation thread under "sessions" (in dated folders), a thread-name index, and a lock file
// per thread that a running codex process writes. The provider reads them and never writes them.
//
// An immutable value apart from three caches that its copies share (turn states of live rollouts,
// plan-usage readings, the last walk of the rollout folders); everything between index passes
// travels in the cursors the store hands back, so any requirement may run on any task.
class CodexProvider final : public SessionProvider {
public:
    static constexpr std::string_view executableName = "codex";
    // Names Codex's home folder when set.
    static constexpr std::string_view rootVariable = "CODEX_HOME";
    // The home folder within the person's home otherwise.
    static constexpr std::string_view defaultRootPath = ".codex";
    // Older rollouts read whole per discovery pass.
    static constexpr std::size_t backfillPage = 12;

    // One listed rollout. Its date is the file's modification date at the precision cursors are
    // stored in (see atReferencePrecision).
    struct RolloutFile {
        std::filesystem::path url{};
        Date modifiedAt{};
        // Always known from a listing.
        std::optional<std::uint64_t> size{};
        // The file's identity on its volume, as the listing saw it.
        std::optional<std::uint64_t> inode{};

        // The thread id at the end of the file name (its last 36 characters before the extension,
        // when they are a UUID), as written; none otherwise.
        std::optional<ProviderSessionID> idFromFileName() const;
        std::string fileName() const { return url.filename().string(); }

        bool operator==(const RolloutFile&) const = default;
    };

    struct RolloutListing {
        // Newest first: later modification date, then greater path.
        std::vector<RolloutFile> files{};
        // ".jsonl" files whose metadata could not be read.
        std::vector<std::filesystem::path> unsure{};
        // Folders of the walk that exist or might exist but would not list.
        std::vector<std::filesystem::path> unlisted{};
    };

    // "session_index.jsonl" as it was found.
    struct ThreadIndex {
        struct Read {
            Bytes contents{};
            FileMetadata metadata{};
            bool operator==(const Read&) const = default;
        };
        // Known not to exist.
        struct Gone {
            bool operator==(const Gone&) const = default;
        };
        // Whether it exists could not be told, or it could not be read.
        struct Unknown {
            bool operator==(const Unknown&) const = default;
        };

        std::variant<Read, Gone, Unknown> value = Unknown{};

        bool operator==(const ThreadIndex&) const = default;
    };

    // Thread id to thread name.
    using ThreadNames = std::map<std::string, std::string>;

    struct RolloutRead {
        DiscoveredSession session;
        QueryChunk chunk{};
        // The read ended before the file's end for want of room for its prompts: it reads on
        // from the chunk's cursor.
        bool isUnfinished = false;
    };

    // The threads that got a name since a read position of the index, and the new position.
    struct NamesAdded {
        std::set<std::string> threads{};
        std::optional<IngestCursor> cursor{};
        bool operator==(const NamesAdded&) const = default;
    };

    explicit CodexProvider(ProviderContext context);

    const ProviderContext& context() const { return context_; }
    // Codex's home folder (marked as a folder): "CODEX_HOME" when set, else ".codex" in the home.
    std::filesystem::path root() const;
    // The prompt source of one rollout: key "codex:rollout:" and the file name.
    static QuerySource rolloutSource(const std::filesystem::path& url);
    // The turn states of live rollouts, shared by every copy of this provider.
    const std::shared_ptr<CodexTurnCache>& turnCache() const { return turns_; }

    ProviderID id() const override { return ProviderID::codex; }
    ProviderAvailability availability() const override;
    // Never none: either the npm update command or the reason none is made.
    std::optional<InstallationUpdate> installationUpdate() const override;
    std::vector<std::filesystem::path> storageRoots() const override { return {root()}; }
    std::vector<StoragePattern> storageLayout() const override;
    // Never throws.
    DiscoveryBatch bootstrap(const std::optional<IndexCursor>& cursor, IndexPass& pass) const override;
    // Never throws: a rollout that fails to read is logged and counted in the batch's health.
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
    LaunchSpec launchSpecNewSessionIn(const std::filesystem::path& folder, const LaunchOptions& options) const override;
    // Never none.
    std::optional<LaunchSpec> launchSpecResuming(const ProviderSessionID& session, const std::filesystem::path& folder,
                                                 const LaunchOptions& options) const override;
    LiveSessionSurvey liveSessions() const override;
    std::optional<PlanUsage> planUsage() const override;
    std::optional<Command> planUsageCheck(const std::filesystem::path&) const override { return std::nullopt; }
    std::optional<LaunchSpec> consoleLaunchSpec(const std::filesystem::path&, const ConsoleLaunchOptions&) const override {
        return std::nullopt;
    }
    std::optional<SessionReport> sessionReportFromStatusLine(const Bytes&, Date) const override { return std::nullopt; }
    // The thread's token totals from the last "total_token_usage" event near the end of the
    // rollout at `rollout`; the session id is not used.
    std::optional<SessionReport> sessionReportOf(const ProviderSessionID& session,
                                                 const std::filesystem::path& rollout) const override;
    IdentityEvidence identify(const Execution& execution) const override;
    Stream<StateSignal> stateSignals(const Execution& execution) const override;
    std::optional<StateSignal> stateSignal(const Bytes& hookPayload) const override;

    // Launching.
    // Whether to add "--no-daemon": the program has an embedded session and the person's extra
    // arguments neither pass it already nor connect to a remote ("--remote", "--remote=…").
    static bool runsEmbedded(const LaunchOptions& options);
    // The "-c" override that runs the hook helper for three events of this launch only:
    // hooks={ SessionStart = […], UserPromptSubmit = […], Stop = […] }.
    static std::string hooksConfiguration(const HookDelivery& delivery);

    // The thread-name index and the rollout folders.
    static std::optional<ThreadNames> names(const ThreadIndex& index);
    // Every ".jsonl" file three folder levels below "sessions". Never throws.
    RolloutListing rolloutListing() const;
    // Never throws.
    ThreadIndex threadIndex() const;
    // None when the index could not be read (keep the old position); no threads and no position
    // when it is gone. A trailing unfinished line waits for the next call.
    std::optional<NamesAdded> namesAdded(const std::optional<IngestCursor>& since, const ThreadIndex& index) const;
    // The same, computed at most once per index pass.
    const ThreadIndex& threadIndex(IndexPass& pass) const;
    const RolloutListing& rolloutListing(IndexPass& pass) const;

    // Reading rollouts.
    // The rollout's first line when it is a "session_meta" record; none for an empty file, a first
    // line that is not one, or one longer than 1 MiB. Throws the file system's errors.
    std::optional<CodexSessionMeta> readSessionMeta(const std::filesystem::path& url) const;
    // The session a rollout's header names; none for a sub-agent's thread or without a thread id.
    std::optional<DiscoveredSession> readHeader(const RolloutFile& file, const ThreadNames& names) const;
    // The session and the prompts a rollout gained after the cursor. None when the file is gone,
    // is a sub-agent's thread, or names no thread id. Throws what reading the file throws.
    std::optional<RolloutRead> readRollout(const RolloutFile& file, const ThreadNames& names,
                                           const std::optional<IngestCursor>& after) const;

    // Plan usage.
    // At most eight rollouts, newest first: from a full walk at most once a minute, in between the
    // last walk's files and the newest one's folder.
    std::vector<RolloutFile> usageCandidates() const;
    // The reading of the last token-count event near the end of one rollout.
    std::optional<PlanUsage> lastPlanUsage(const std::filesystem::path& url, std::uint64_t size, Date modifiedAt) const;
    // Whether the rollout is a thread the person started (not a script's, not a sub-agent's).
    bool isPersonsOwn(const std::filesystem::path& url) const;
    // "abc_def" → "Abc Def"; none for an empty text or one with anything but letters and "_".
    static std::optional<std::string> planName(std::string_view planType);

    // The rollouts a usage poll may look at in the full walk.
    static constexpr std::size_t usageCandidateCount = 8;
    static constexpr Duration usageWalkInterval = std::chrono::seconds(60);

private:
    // The named threads of an index file's contents, in file order, duplicates kept.
    static std::vector<std::pair<std::string, std::string>> records(std::span<const std::uint8_t> contents);
    std::optional<DiscoveredSession> headerlessSession(const RolloutFile& file, Date lastActivityAt) const;
    std::optional<DiscoveredSession> sessionFromHeader(const CodexSessionMeta& header, const RolloutFile& file,
                                                       const ThreadNames& names, Date lastActivityAt) const;
    LaunchSpec launchSpec(std::vector<std::string> head, const std::filesystem::path& folder,
                          const LaunchOptions& options) const;

    ProviderContext context_;
    std::shared_ptr<CodexTurnCache> turns_;
    std::shared_ptr<PlanUsageFiles> usageFiles_;
    std::shared_ptr<CodexUsageScan> usageScan_;
};

}  // namespace kestrow
