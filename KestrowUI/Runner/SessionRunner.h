#pragma once

#include "KestrowModel/Execution.h"
#include "KestrowModel/LiveConversation.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Shells/SessionShells.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrow {

class MachinesModel;

// The application-wide supervisor of live sessions as the windows see it: the record of each
// live session, what it knows of the servers that host them, and the hooks through which it
// asks the windows and tells them what happened. Main thread only.
class SessionRunner {
public:
    // The record of one live session.
    struct Running {
        SessionKey session;
        Execution execution;
        std::string displayName{};
        // The conversation the execution writes, once known.
        std::optional<std::string> conversationID{};
        // The conversations the execution is seen writing.
        std::vector<LiveConversation> writing{};

        bool hasEnded() const { return execution.exitStatus.has_value(); }
        bool operator==(const Running&) const = default;
    };

    // One entry per live session, by key.
    Observable<std::map<SessionKey, Running>> running;
    // Present while the reading of this computer's tmux server is incomplete.
    Observable<std::optional<std::string>> hostedShortfall;
    Observable<std::set<MachineID>> answeredMachines;
    Observable<std::set<MachineID>> listedMachines;
    // True from the person's choice to stop every session and quit.
    Observable<bool> isStoppingAllToQuit;

    SessionShells shells;
    std::weak_ptr<MachinesModel> machines;

    // Hooks the windows set.
    std::function<bool(const Running&)> isHeld;
    std::function<void(const Running&)> onRecorded;
    std::function<void()> onEnded;
    std::function<QCoro::Task<>()> onQuitting;
    std::function<void()> onWritingChanged;
    std::function<void(const MachineID&)> onMachineAnswered;
    std::function<void()> onHostedSurveyed;
    std::function<bool(const Running&)> isInFront;
    std::function<void(const Running&)> onAnswered;

    // Starts the runner's work once; later calls do nothing.
    void start() { started_ = true; }
    bool isStarted() const { return started_; }

    // Records a live session (or a newer record of one) and tells the hook.
    void record(Running record);
    // Records the end of a session's execution and tells the hook.
    void recordEnd(const SessionKey& key, ExitStatus status);
    // Notes a machine's answer and tells the hook.
    void noteMachineAnswered(const MachineID& machine);
    // Records which conversations a live session's execution writes and tells the hook.
    void noteWriting(const SessionKey& key, std::vector<LiveConversation> writing);

    std::optional<Running> runningRecord(const SessionKey& key) const;
    // Every live session, in key order.
    std::vector<Running> liveSessions() const;
    // The key under which the summary's conversation is live: its own key when that is live, else
    // the key of the live session of the same conversation on the same computer.
    std::optional<SessionKey> runningKey(const SessionSummary& summary) const;
    // Its running key, else a key the runner still holds a record under.
    std::optional<SessionKey> heldKey(const SessionSummary& summary) const;
    // Takes the summary's name into the live session of its key.
    void note(const SessionSummary& summary);
    // Lets an ended session's record go.
    void release(const SessionKey& key);

    // Whether this computer's tmux server has been read completely once.
    bool hasSurveyedHostedSessions() const { return surveyed_; }
    void noteHostedSurvey(bool complete);

    // Execution hosting that outlives the application: its own tmux, here or on a machine.
    static bool isHostedByApplication(const Execution& execution);
    // A view of a pane of a tmux server the person runs.
    static bool isForeignView(const Execution& execution);

private:
    bool started_ = false;
    bool surveyed_ = false;
};

}  // namespace kestrow
