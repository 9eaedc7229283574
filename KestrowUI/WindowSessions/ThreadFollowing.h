#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionList.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Runner/SessionRunner.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace kestrow {

class OpenSessions;
class WindowSessions;

// The tabs of a conversation thread follow it: a tab moves to the thread's latest listed
// segment, and two tabs of one thread fold into the first. A fold first learns, from the store,
// the conversation of each tab the list has not shown. Made by the window's model; main thread
// only.
class ThreadFollowing final : public std::enable_shared_from_this<ThreadFollowing> {
public:
    struct Window {
        // The summary a row stands for, with the pin the person just set on it.
        std::function<SessionSummary(const SessionSummary&)> withPendingPin = [](const SessionSummary& row) { return row; };
        // The session list's rows as they stand.
        std::function<const SessionList&()> rows = []() -> const SessionList& {
            static const SessionList none;
            return none;
        };
    };

    ThreadFollowing(std::shared_ptr<WindowSessions> sessions, std::shared_ptr<OpenSessions> openSessions,
                    std::shared_ptr<SessionRunner> runner, std::shared_ptr<SessionStore> store);
    ThreadFollowing(const ThreadFollowing&) = delete;
    ThreadFollowing& operator=(const ThreadFollowing&) = delete;

    // Set once by the window's model.
    Window window;

    // Moves each tab to the latest row of its thread among `rows`, unless its program ended, the
    // row's conversation runs under another key, or the two differ in being pinned. `standIn`
    // gives the summary a row stands for, or none to pass it over.
    void follow(const SessionList& rows);
    void follow(const SessionList& rows, const std::function<const SessionSummary*(const SessionSummary&)>& standIn);

    // The keys of the rows seen last; none before the first list.
    Observable<std::optional<std::set<SessionKey>>> rowKeysSeen;
    // Keeps `rowKeysSeen` the rows' keys, and folds when a key seen before went. `unchanged`
    // says the list has the kept keys, `kept` of them, again.
    void noteRowKeys(const SessionList& rows, std::size_t kept, bool unchanged);

    // A fold is under way, and another was asked for meanwhile.
    Observable<bool> folding;
    Observable<bool> foldAgain;
    // Folds the tabs' threads; asked while a fold runs, another pass follows it.
    void fold();

private:
    // Holds the following only between its waits, so that a pass never outlives the window's
    // model; a pass of a following that went ends at its next step.
    static QCoro::Task<> foldPasses(std::weak_ptr<ThreadFollowing> weak);
    static QCoro::Task<> foldPass(std::weak_ptr<ThreadFollowing> weak);

    const std::shared_ptr<WindowSessions> sessions_;
    const std::shared_ptr<OpenSessions> openSessions_;
    const std::shared_ptr<SessionRunner> runner_;
    const std::shared_ptr<SessionStore> store_;
    // Kept only so that it is not dropped; the following going away ends it after its pass.
    UITask foldTask_;
};

}  // namespace kestrow
