#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/KeyboardOwner.h"
#include "KestrowUI/Runner/ExternalSessionPrompt.h"
#include "KestrowUI/Runner/SessionRunner.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

class StartingSessions;

// Resuming the window's sessions: the launch guard's check for a copy of the conversation
// running elsewhere first (its question goes to the window), then the launch, then the tab in
// front with its terminal asked for under the press that resumed it. Each resume holds its
// session as starting until it ends, whichever way. Made by the window's model, shared with its
// tasks, which hold it weakly. Main thread only.
class SessionResumes : public std::enable_shared_from_this<SessionResumes> {
public:
    using Folder = std::optional<std::filesystem::path>;
    using Launch = std::function<QCoro::Task<std::optional<SessionKey>>(SessionSummary, Folder)>;

    // The runner's part in a resume; a window without a runner gives none, and resumes nothing.
    struct Launches {
        // The launch guard's look for copies running elsewhere.
        std::function<QCoro::Task<LaunchGuardAnswer>(SessionSummary, Folder)> check;
        // Resumes here, taking the conversation's remote control; or alongside a copy that keeps it.
        Launch resume;
        Launch resumeAlongside;
        // Stops the copies elsewhere, then resumes here.
        std::function<QCoro::Task<SessionRunner::Takeover>(SessionSummary, Folder,
                                                           std::vector<ExternalSessionPrompt::Action::Stoppable>)>
            takeOver;
        // The key the runner holds for a session, and the forgetting of that key once its program ended.
        std::function<std::optional<SessionKey>(const SessionSummary&)> heldKey;
        std::function<QCoro::Task<>(SessionKey)> forgetIfEnded;
        // Views a copy running in the person's tmux (the pane at `tmuxTarget`, whose process the
        // question surveyed) in a tab here.
        std::function<QCoro::Task<std::optional<SessionKey>>(SessionSummary, std::string tmuxTarget, ProcessRef,
                                                             std::optional<ExternalSessionPrompt::Action::Stoppable>)>
            openHere;
    };

    // What a resume tells its window. The window owns the resumes; their tasks reach it only
    // while the resumes live.
    struct Window {
        // The resumed session opens in front, its terminal asked for under the act.
        std::function<void(const SessionSummary&, KeyboardOwner::Act)> open = [](const SessionSummary&, KeyboardOwner::Act) {};
    };

    SessionResumes(std::shared_ptr<StartingSessions> starting, std::optional<Launches> launches);
    SessionResumes(const SessionResumes&) = delete;
    SessionResumes& operator=(const SessionResumes&) = delete;

    // Set once by the window's model.
    Window window;

    // The guard's questions as the window shows them: about a copy of the conversation running
    // elsewhere, and after a computer did not answer. An answer, or a dismissal, takes its down.
    Observable<std::optional<ExternalSessionPrompt>> copyQuestion;
    Observable<std::optional<UnansweredMachinePrompt>> machineQuestion;

    // Resumes the session; its terminal is asked for under the press (`act`, else an act now)
    // once the launch is known.
    void resume(const SessionSummary& summary, Folder folder);
    void resume(const SessionSummary& summary, Folder folder, KeyboardOwner::Act act);
    // The guard's check, then the launch and the tab in front; a program that ended under `held`
    // is forgotten once the resume runs under another key. The caller holds the session as starting.
    QCoro::Task<> resumeAskingFirst(SessionSummary summary, Folder folder, std::optional<SessionKey> held,
                                    KeyboardOwner::Act act);

    // The answers to the guard's questions: stop the copies elsewhere and resume here, resume once
    // the copy in the Codex service is gone, resume alongside the copy, or ask the machine again.
    void stopExternalAndResume(const ExternalSessionPrompt& prompt,
                               std::vector<ExternalSessionPrompt::Action::Stoppable> stopping);
    void resumeAfterCodex(const ExternalSessionPrompt& prompt);
    void resumeAlongsideExternal(const ExternalSessionPrompt& prompt);
    void askMachineAgain(const UnansweredMachinePrompt& prompt);
    // The answer that views the copy running in the person's tmux here instead of resuming it.
    void openHere(const ExternalSessionPrompt& prompt, const std::string& tmuxTarget, const ProcessRef& process);

private:
    // Launches the prompt's session with `launching`, without asking again.
    void resumeFromPrompt(const ExternalSessionPrompt& prompt, Launch launching, const char* name);

    const std::shared_ptr<StartingSessions> starting_;
    const std::optional<Launches> launches_;
};

}  // namespace kestrow
