#pragma once

#include "KestrowModel/SessionStore.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Common/WindowID.h"
#include "KestrowUI/WindowSessions/WindowState.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrow {

// The saving of one window's record into the store's interface-state row: a save waits a moment
// so that a burst of changes writes once, and none is written before the window's restore has
// ended (it would replace the record the restore is reading). After a restore that could not
// read the stored record, each write keeps the stored tabs. Made by the window's model; its tasks
// hold it weakly. Main thread only.
class WindowRecordSaving final : public std::enable_shared_from_this<WindowRecordSaving> {
public:
    static constexpr std::chrono::milliseconds saveDelay{400};
    static inline const std::string windowStateKey = "window";

    // The window's side, set once by its model: the record as the window stands now; none once
    // the window has gone, when nothing is written.
    struct Window {
        std::function<std::optional<WindowState>()> record = [] { return std::optional<WindowState>{}; };
    };

    WindowRecordSaving(WindowID windowID, std::shared_ptr<SessionStore> store, std::shared_ptr<AwaitableClock> timers);
    WindowRecordSaving(const WindowRecordSaving&) = delete;
    WindowRecordSaving& operator=(const WindowRecordSaving&) = delete;

    Window window;

    // The store's row of a window's record.
    static std::string stateKey(const WindowID& window);

    // The record waiting to be written, none once written.
    Observable<std::optional<WindowState>> pendingState;
    // A save was asked for before the restore ended; it is made when the restore does.
    Observable<bool> saveHeldOff;

    // Saves the window's record after the delay, replacing a save still waiting.
    void save();
    // Writes the waiting record now; the write finishes even when the window goes.
    void flush();
    // Removes the window's row, dropping a save still waiting.
    void discard();
    // Writes the record at quit; nothing before the restore has ended.
    QCoro::Task<> saveForQuit();

    // Saves are held off until the restore's end, asked again by the restore itself (a window
    // that took another's place saves under its own key once restored).
    void holdOff() { saveHeldOff.set(true); }
    // The restore ended; one that failed never saw the stored tabs, so they are kept.
    void restoreEnded(bool failed);

    // Writes a record into its row; a failure is logged and the window goes on.
    static QCoro::Task<> write(WindowState state, std::string key, std::shared_ptr<SessionStore> store);

private:
    // Writes the record; after a failed restore, with the tabs of the stored record kept.
    static QCoro::Task<> writeRecord(WindowState state, std::string key, std::shared_ptr<SessionStore> store,
                                     bool keepingStoredTabs);
    static QCoro::Task<> writeKeepingStoredTabs(WindowState state, std::string key, std::shared_ptr<SessionStore> store);

    const WindowID windowID_;
    const std::shared_ptr<SessionStore> store_;
    const std::shared_ptr<AwaitableClock> timers_;
    bool restoreEnded_ = false;
    // The restore could not read what it needed, so the stored tabs were never seen this run.
    bool keepsStoredTabs_ = false;
    UITask saver_;
};

}  // namespace kestrow
