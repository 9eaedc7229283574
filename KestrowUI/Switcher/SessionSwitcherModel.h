#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/SearchHit.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

class RememberedSubfolders;
class SubfolderReading;

// The state behind a window's session switcher: the typed text, the sessions it finds, the one
// selected row, the folder the switcher is narrowed to and a one-line notice. One per window,
// opened and closed many times. Typing waits `debounce` before it asks the store; only the
// newest pass publishes, and none after stop(). Main thread only.
class SessionSwitcherModel : public std::enable_shared_from_this<SessionSwitcherModel> {
public:
    // The most sessions listed inside an entered folder when no text is typed.
    static constexpr int folderLimit = 500;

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

    const int limit;
    const Duration debounce;
    const std::filesystem::path home;

    const std::string& query() const { return query_.get(); }
    // A different text (compared untrimmed) clears the notice and searches after the debounce,
    // the selection back on the first row.
    void setQuery(std::string text);

    // A new opening: outside any folder, a fresh subfolder memory, and the sessions listed at once.
    void start();
    // Ends the opening's searching: nothing under way publishes afterwards. The rows, the text
    // and the folder stay for the next start().
    void stop();
    // Narrows the switcher to one folder; the text outside it comes back with leaveFolder().
    void enter(const ProjectRef& project);
    void leaveFolder();
    // Searches the same text again at once, keeping the selected row where it can.
    void reload();
    // Move the selection one row, wrapping around; nothing without rows.
    void selectNext();
    void selectPrevious();

    std::optional<SessionSummary> selectedSession() const;
    // The entered folder.
    std::optional<ProjectRef> folderInView() const { return folder.get(); }
    // The subfolder reader of the current opening.
    const std::shared_ptr<RememberedSubfolders>& openingReads() const { return openingReads_; }

private:
    void scheduleSearch(bool immediately, bool resettingSelection);
    void publish(std::vector<SearchHit> hits);
    void fail(KestrowError error);
    int count() const { return static_cast<int>(results.get().size()); }

    std::shared_ptr<SessionStore> store_;
    std::shared_ptr<SubfolderReading> subfolders_;
    std::shared_ptr<AwaitableClock> clock_;
    std::shared_ptr<RememberedSubfolders> openingReads_;
    Observable<std::string> query_;
    std::string queryOutsideFolder_;
    bool selectionMoved_ = false;
    UITask searchTask_;
};

}  // namespace kestrow
