#pragma once

#include "KestrowBase/Stream.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/ListActivity.h"
#include "KestrowModel/ObservationPriority.h"
#include "KestrowBase/Bytes.h"
#include "KestrowBase/Time.h"
#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/SearchHit.h"
#include "KestrowModel/SessionArtifact.h"
#include "KestrowModel/SessionFilter.h"
#include "KestrowModel/SessionList.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/SessionTranscript.h"
#include "KestrowModel/SessionUserMarks.h"
#include "KestrowModel/TerminalTheme.h"
#include "KestrowModel/ThemeLibrary.h"
#include "KestrowModel/UserProject.h"
#include "KestrowModel/UserProjectSnapshot.h"
#include "KestrowModel/UserQuery.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrow {

// One delivery of an observed session list: the list, or the error that ended the observation.
using SessionListResult = std::variant<SessionList, KestrowError>;

// Listing, searching and editing sessions, user projects, interface state and themes. Every
// operation blocks for one read or one write of the database and throws its errors; call it
// from a worker, never from the interface's thread.
class SessionStore {
public:
    virtual ~SessionStore() = default;

    virtual std::vector<SessionSummary> sessions(const SessionFilter& filter) const = 0;
    // One session by key, listed or not; none without a row.
    virtual std::optional<SessionSummary> session(const SessionKey& key) const = 0;
    // The name and pin the person gave the key itself, whether or not the store has its session;
    // none when nothing was ever marked on it.
    virtual std::optional<SessionUserMarks> userMarks(const SessionKey& key) const = 0;
    // Each key's session as `session` reads it, in the keys' order, read together.
    virtual std::vector<std::optional<SessionSummary>> sessionsByKey(const std::vector<SessionKey>& keys) const {
        std::vector<std::optional<SessionSummary>> found;
        found.reserve(keys.size());
        for (const SessionKey& key : keys) found.push_back(session(key));
        return found;
    }
    // A number that changes with every committed write that changed the store, so that a caller
    // asking the same again can tell its last answer still holds; none when the store cannot say.
    virtual std::optional<std::uint64_t> changeCount() const { return std::nullopt; }
    // The project folders that have sessions, by name.
    virtual std::vector<ProjectRef> projects() const = 0;
    // The session's stored prompts, oldest first, at most `limit` (a negative limit: all).
    virtual std::vector<UserQuery> queries(const SessionKey& key, int limit) const = 0;
    virtual std::optional<std::filesystem::path> transcriptPath(const SessionKey& key) const = 0;
    // The live transcripts of the key's thread from the oldest segment up to the key's own;
    // empty when the key has no live transcript.
    virtual std::vector<SessionTranscript> threadTranscripts(const SessionKey& key) const = 0;
    // The thread's most recently active segment with a live transcript, else the key's own.
    virtual std::optional<SessionSummary> newestSegment(const SessionKey& key) const = 0;
    // Sessions the typed text finds by name, project, folder, branch, prompt, machine name or
    // user-project name, best first, at most `limit` (a negative limit counts as 0), one hit per
    // conversation on its newest listed segment. `folder` keeps only sessions of that project
    // folder. Text without search words gives none and never reaches the database.
    virtual std::vector<SearchHit> search(const std::string& text, int limit,
                                          const std::optional<ProjectKey>& folder) const = 0;
    std::vector<SearchHit> search(const std::string& text, int limit) const {
        return search(text, limit, std::nullopt);
    }
    // The pages of the keys' conversations (every segment of each), newest first.
    virtual std::vector<SessionArtifact> artifacts(const std::vector<SessionKey>& threads) const = 0;
    // Every page, each under the session the lists show for it; `folder` keeps the pages of
    // sessions of that project folder.
    virtual std::vector<ArtifactHit> artifactHits(const std::optional<ProjectKey>& folder) const = 0;
    virtual ListActivity listActivity() const = 0;
    // The listing now and again after every committed change to what it reads; returns at once.
    // Dropping the stream ends the observation.
    virtual Stream<SessionListResult> observeSessions(const SessionFilter& filter,
                                                      ObservationPriority priority) const = 0;
    Stream<SessionListResult> observeSessions(const SessionFilter& filter) const {
        return observeSessions(filter, ObservationPriority::foreground);
    }

    // The user's marks. Name, pin, archive mark and tags reach every segment of the key's
    // conversation; the opened time and the project override only the key itself.
    // A blank name clears it.
    virtual void setUserName(const std::optional<std::string>& name, const SessionKey& key) = 0;
    virtual void setPinned(bool pinned, const SessionKey& key) = 0;
    virtual void setArchived(bool archived, const SessionKey& key) = 0;
    virtual void setArchived(bool archived, const std::vector<SessionKey>& keys) = 0;
    virtual void setPinned(bool pinned, const std::vector<SessionKey>& keys) = 0;
    // Tags are trimmed; blank ones and repeats that differ only in letter case are dropped.
    virtual void setTags(const std::vector<std::string>& tags, const SessionKey& key) = 0;
    virtual void recordOpened(const SessionKey& key, Date at) = 0;
    virtual bool hasOpenedAnySession() const = 0;
    // The folder the user chose for the session (on the session's machine); none clears it.
    virtual void setProjectOverride(const std::optional<std::filesystem::path>& folder, const SessionKey& key) = 0;

    // User projects, by name.
    virtual std::vector<UserProject> userProjects() const = 0;
    // Creates or changes the project and its folders, then lets the folder rules take sessions
    // in. Throws KestrowError::unusableProjectName or projectNameInUse, writing nothing.
    virtual void saveUserProject(const UserProject& project) = 0;
    // Applies `change` to the stored project inside the write and saves it; none (nothing
    // written) when no project has the id.
    virtual std::optional<UserProject> updateUserProject(const UserProjectID& id,
                                                         const std::function<void(UserProject&)>& change) = 0;
    virtual void deleteUserProject(const UserProjectID& id) = 0;
    // Adds the sessions (and every segment of their conversations) by hand, or keeps them out.
    virtual void setMembership(bool isMember, const std::vector<SessionKey>& keys, const UserProjectID& project,
                               Date at) = 0;
    virtual std::optional<UserProjectSnapshot> snapshot(const UserProjectID& id) const = 0;
    // Changes the stored project as the step from `from` to `to` changed it, leaving every part
    // in which the two agree as it now is. No `to` deletes the project; no `from` (or no stored
    // project) makes it again from `to`.
    virtual void revertUserProject(const UserProjectID& id, const std::optional<UserProjectSnapshot>& from,
                                   const std::optional<UserProjectSnapshot>& to) = 0;
    virtual void applyFolderRules() = 0;
    // How many conversations the rules would add to the project (none: to a new one).
    virtual std::int64_t folderMatchCount(const std::vector<ProjectFolderRule>& rules,
                                          const std::optional<UserProjectID>& besides) const = 0;
    virtual void setTheme(const std::optional<ThemeID>& theme, const UserProjectID& project) = 0;
    // Moves every mark of `from` onto `to` and its conversation's segments.
    virtual void rebind(const SessionKey& from, const SessionKey& to) = 0;

    // Interface state that outlives a quit, one document per key.
    virtual std::optional<Bytes> uiState(const std::string& key) const = 0;
    // None removes the key's document. Throws KestrowError::store for bytes that are no UTF-8.
    virtual void setUIState(const std::optional<Bytes>& document, const std::string& key) = 0;

    // Themes.
    virtual ThemeLibrary themeLibrary() const = 0;
    // Throws KestrowError::store for a built-in theme, writing nothing.
    virtual void saveTheme(const TerminalTheme& theme) = 0;
    // Also clears every session's, folder's and user project's choice of it.
    virtual void deleteTheme(const ThemeID& theme) = 0;
    // For every segment of the key's conversation; none clears the choice.
    virtual void setTheme(const std::optional<ThemeID>& theme, const SessionKey& key) = 0;
    virtual void setTheme(const std::optional<ThemeID>& theme, const ProjectKey& folder) = 0;
    virtual void setAppThemeChoice(const ThemeChoice& choice) = 0;
};

}  // namespace kestrow
