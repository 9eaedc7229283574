#pragma once

#include "KestrowBase/Time.h"
#include "KestrowCore/Files/FolderChoice.h"
#include "KestrowCore/Files/FolderPaths.h"
#include "KestrowModel/ArtifactSearch.h"
#include "KestrowModel/FolderSearch.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/SearchHit.h"
#include "KestrowModel/SessionArtifact.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Switcher/PendingValue.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kestrow {

class RememberedSubfolders;
class SubfolderReading;

// The state behind a window's session switcher. One typed text finds, at once, known folders
// (matched in memory against the folders of this opening), pages the sessions published (the
// same) and sessions (the store's search, after `debounce`). A typed folder path ("~/…", "/…",
// "name/…") turns the folder rows into choices read from the file system instead. The rows run
// folders, then pages, then sessions, numbered from 0; `selection` is one such number. One per
// window, opened and closed many times; only the newest pass publishes, and none after stop().
// Main thread only.
class SessionSwitcherModel : public std::enable_shared_from_this<SessionSwitcherModel> {
public:
    // The most sessions listed inside an entered folder when no text is typed.
    static constexpr int folderLimit = 500;
    // The most choices a typed path asks for.
    static constexpr std::size_t pathChoiceLimit = 8;

    // `clock`: where the debounce waits. `subfolders`: this computer's subfolder reader, read
    // through a memory that lasts one opening.
    SessionSwitcherModel(std::shared_ptr<SessionStore> store, int limit, Duration debounce,
                         std::shared_ptr<SubfolderReading> subfolders, std::filesystem::path home,
                         std::shared_ptr<AwaitableClock> clock);
    ~SessionSwitcherModel();
    SessionSwitcherModel(const SessionSwitcherModel&) = delete;
    SessionSwitcherModel& operator=(const SessionSwitcherModel&) = delete;

    // The sessions found, best first (or latest activity first without text).
    Observable<std::vector<SearchHit>> results;
    // The folder rows: known folders matching the words, or the choices of a typed path.
    Observable<std::vector<FolderChoice>> folders;
    // The page rows.
    Observable<std::vector<ArtifactHit>> artifacts;
    // The text is a typed path whose choices are still being worked out.
    Observable<bool> isResolvingPath;
    // The text is a typed folder path.
    Observable<bool> isPath;
    // One line under the rows; cleared by start() and by every change of the text.
    Observable<std::optional<std::string>> notice;
    // The folder the switcher is narrowed to; none outside a folder.
    Observable<std::optional<ProjectRef>> folder;
    // A pass with text waits for the store.
    Observable<bool> isSearching;
    // A new opening or a newly entered folder waits for its first answer.
    Observable<bool> isLoadingList;
    // Why the last pass failed; cleared by the next pass that publishes.
    Observable<std::optional<KestrowError>> failure;
    Observable<int> selection;
    // Each machine's home folder path, set by the window each time the switcher opens; a folder on
    // a machine is matched below its home (its home's own components take no part). A machine
    // missing here (not connected, its home never reported) is matched by the usual layouts:
    // "/home/<user>/…", "/Users/<user>/…", "/root/…".
    Observable<std::map<MachineID, std::string>> machineHomes;

    const int limit;
    const Duration debounce;
    const std::filesystem::path home;

    // The sessions the window shows (its tabs, every running session among them). A typed text
    // finds those of them the store's search cannot (a session that has written no transcript,
    // one whose folder went away while it ran), by every word in its name, folder name or folder
    // path, before the store's hits.
    std::function<std::vector<SessionSummary>()> shownSessions;
    // The name a folder goes by in the window's list; without it, the folder's own name.
    std::function<std::string(const ProjectRef&)> folderName;
    // The shown sessions a text finds in memory, within the entered folder when there is one.
    static std::vector<SessionSummary> shownMatches(const std::vector<SessionSummary>& shown, const std::string& text,
                                                    const std::optional<ProjectKey>& folder);

    const std::string& query() const { return query_.get(); }
    // A different text (compared untrimmed) clears the notice and searches after the debounce,
    // the selection back on the first row; folders and pages are matched at once.
    void setQuery(std::string text);

    // A new opening: outside any folder, fresh folder and page reads, a fresh subfolder memory,
    // and the sessions listed at once.
    void start();
    // Ends the opening's searching and path resolution: nothing under way publishes afterwards.
    // The rows, the text and the folder stay for the next start().
    void stop();
    // Narrows the switcher to one folder; the text outside it comes back with leaveFolder(),
    // and the folder's row is selected again when it shows.
    void enter(const ProjectRef& project);
    void leaveFolder();
    // Searches the same text again at once, keeping the selected row where it can.
    void reload();
    // Move the selection one row, wrapping around; nothing without rows.
    void selectNext();
    void selectPrevious();

    // What the selected row stands on; at most one of the three.
    std::optional<FolderChoice> selectedChoice() const;
    std::optional<ArtifactHit> selectedArtifact() const;
    std::optional<SessionSummary> selectedSession() const;
    // The hit of a selected folder with sessions.
    std::optional<FolderHit> selectedFolder() const;
    // The entered folder, else the project of a selected folder with sessions.
    std::optional<ProjectRef> folderInView() const;
    // The number of rows: folders, pages and sessions.
    int count() const;

    // The rows of the typed text (a path's choices, or the sessions its words or path find) are
    // not published yet: the rows shown are those of an earlier text.
    bool isPending() const;
    // Returns once nothing typed is pending; CancellationError when `stop` is stopped first.
    QCoro::Task<> settled(std::stop_token stop = {});
    // The text Tab puts into the field: the selected folder's path ("~/…/" inside the home, ending
    // in "/"); none for a folder to make, a known folder on a machine, or no folder row.
    std::optional<std::string> completion() const;
    // Puts completion() into the text; false when there is none or it is the text already.
    bool complete();

    // The subfolder reader of the current opening.
    const std::shared_ptr<RememberedSubfolders>& openingReads() const { return openingReads_; }

private:
    using FolderRead = PendingValue<std::vector<FolderSearch::Candidate>>;
    using ArtifactRead = PendingValue<std::vector<ArtifactSearch::Candidate>>;

    void scheduleSearch(bool immediately, bool resettingSelection);
    void resolve(const FolderPaths::Typed& typed);
    void applyChoices(std::vector<FolderChoice> choices);
    void publish(std::vector<FolderChoice> choices, std::vector<ArtifactHit> pages, std::vector<SearchHit> hits,
                 bool typedPath);
    void fail(KestrowError error);
    void highlightFolderLeft();
    void clampSelection();
    void readFolders();
    void readArtifacts();
    void dropArtifacts();
    // The candidates of this opening (of this folder scope, for pages): those read already, or
    // those of the read under way; none when they cannot be read.
    static QCoro::Task<std::vector<FolderSearch::Candidate>> folderList(std::weak_ptr<SessionSwitcherModel> weak,
                                                                        std::stop_token stop);
    static QCoro::Task<std::vector<ArtifactSearch::Candidate>> artifactList(
        std::weak_ptr<SessionSwitcherModel> weak, std::stop_token stop);

    std::shared_ptr<SessionStore> store_;
    std::shared_ptr<SubfolderReading> subfolders_;
    std::shared_ptr<AwaitableClock> clock_;
    std::shared_ptr<RememberedSubfolders> openingReads_;
    Observable<std::string> query_;
    std::string queryOutsideFolder_;
    std::optional<ProjectKey> highlightOnArrival_;
    bool selectionMoved_ = false;
    std::shared_ptr<FolderRead> folderRead_;
    std::optional<std::vector<FolderSearch::Candidate>> folderCache_;
    std::shared_ptr<ArtifactRead> artifactRead_;
    std::optional<std::vector<ArtifactSearch::Candidate>> artifactCache_;
    UITask searchTask_;
    UITask pathTask_;
};

}  // namespace kestrow
