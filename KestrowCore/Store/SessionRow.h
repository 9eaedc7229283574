#pragma once

#include "KestrowBase/SharedOptional.h"
#include "KestrowBase/SharedText.h"
#include "KestrowCore/Store/FolderCache.h"
#include "KestrowCore/Store/Statement.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/UserProject.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrow {

// How a session looks when it is read back: the one select list and joins every statement that
// returns sessions uses, and the pure readers that turn one such row into a SessionSummary.
// Aliases: s (the segment), p (its project), u (its own user row). The thread's user state and
// the user-project memberships are read from the columns the store keeps on every session.
struct SessionRow {
    static const std::string& columns();
    static const std::string& joins();
    // "SELECT" columns "FROM sessions s" joins; callers add WHERE, ORDER BY and LIMIT.
    static const std::string& selection();
    // The columns with t.segment_count and earlier_titles; only valid inside the listing
    // statement, which defines `visible` (with provider_title and created_at) and joins `thread t`.
    static const std::string& groupedSelection();
    // The same columns for the threads' heads the store keeps at write time (the sessions
    // columns listed_head, listed_segments and listed_earlier).
    static const std::string& collapsedSelection();
    // The condition of a session listed because it (or its thread) belongs to a user project.
    static const std::string& listedInProject();
    // The listing visibility rule (KestrowSchema::listingVisibilityRuleOn) on the alias s.
    static const std::string& listingVisibilityRule();

    // The positions of the columns the readers use, resolved once for a statement's rows (a
    // column the statement lacks has position -1 and reads as NULL).
    struct Columns {
        explicit Columns(const Row& row);
        int sessionKey, provider, cwd, projectDir, gitBranch, createdAt, lastActivityAt, providerTitle,
            inferredTitle, firstQuery, lastQuery, origin, availability, conversationID, projectPath, projectName,
            repoRoot, gitDir, commonGitDir, projectMissing, userName, pinned, archived, tags, lastOpenedAt,
            projectOverride, userProjects, segmentCount, earlierTitles;
    };

    using Folders = FolderCache;

    // A statement's rows read through positions resolved at its first row.
    // Folders are shared with the statement's other rows, and with the statements before and
    // after it that are given the same cache; the rows' branches and prompts share the reader's
    // blocks of text.
    class Reader {
    public:
        Reader() : folders_(own_) {}
        explicit Reader(Folders& folders) : folders_(folders) { folders_.beginListing(); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        std::optional<SessionSummary> summary(const Row& row);
        // The row's summary made where it is kept, with none of its texts moved after: added to
        // the end of `summaries`, or made shared. Nothing is added (false, a null pointer) for a
        // row that gives no summary.
        bool append(std::vector<SessionSummary>& summaries, const Row& row);
        std::shared_ptr<const SessionSummary> shared(const Row& row);
        // Reads the row of the session `summary` names over it, whatever it held; false, leaving
        // it as it was, for a row that gives no summary or is another session's.
        bool readInto(SessionSummary& summary, const Row& row);

    private:
        std::optional<Columns> columns_;
        Folders own_;
        Folders& folders_;
        SharedText::Writer texts_;
    };

    // A summary of only a session's key, provider, last activity and conversation, for rows that
    // are merged, collapsed and ordered before the few kept are read whole. It is given where the
    // whole summary would be (the same three columns must read).
    static const std::string& identityColumns();
    class IdentityReader {
    public:
        std::optional<SessionSummary> summary(const Row& row);

    private:
        std::optional<Columns> columns_;
    };

    static std::optional<SessionSummary> summary(const Row& row);
    static std::optional<SessionSummary> summary(const Row& row, const Columns& columns, Folders* folders = nullptr,
                                                 SharedText::Writer* texts = nullptr);
    // What a row must give for a summary at all: a valid key, a known agent and a last activity.
    struct Identity {
        SessionKey key;
        ProviderID provider;
        Date lastActivity;
    };
    static std::optional<Identity> identity(const Row& row, const Columns& columns);
    // Every field of `summary` but its key and provider, from the row; its branch and prompts
    // written by `texts` where one is given, else each in a block of its own.
    static void readRest(SessionSummary& summary, Date lastActivity, const Row& row, const Columns& columns,
                         Folders* folders, SharedText::Writer* texts);
    static std::optional<ProjectRef> project(const Row& row, const std::optional<MachineID>& machine);
    static std::optional<std::string> overridePath(const Row& row);
    static std::vector<std::string> tags(const std::optional<std::string_view>& text);
    static std::vector<UserProjectID> userProjects(const std::optional<std::string_view>& text);

    // Display names.
    static std::vector<std::string> places(const std::optional<ProjectRef>& project, const Row& row);
    static std::pair<std::string, SessionSummary::DisplayNameSource> displayName(const Row& row,
                                                                                 const std::vector<std::string>& places);
    static std::vector<std::string> places(const ProjectRef* project, const Row& row, const Columns& columns);
    static std::pair<std::string, SessionSummary::DisplayNameSource> displayName(const Row& row,
                                                                                 const Columns& columns,
                                                                                 const std::vector<std::string>& places);
    static std::pair<std::string, SessionSummary::DisplayNameSource> outsideDisplayName(
        const Row& row, const Columns& columns, const std::vector<std::string>& places);
    // The first non-blank line of a prompt, cut to `limit` characters with "…" when longer.
    static std::string summarise(std::string_view text, std::size_t limit);
    static std::vector<std::string> earlierTitles(const std::optional<std::string_view>& text, std::string_view besides,
                                                  const std::vector<std::string>& places);
    // The name of a session nobody named: its project's name, else the agent's, with its day.
    static std::string fallbackName(const Row& row, const Columns& columns);
};

}  // namespace kestrow
