#include "KestrowUI/WindowSessions/SessionResumes.h"

#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/WindowSessions/StartingSessions.h"

namespace kestrow {

SessionResumes::SessionResumes(std::shared_ptr<StartingSessions> starting, std::optional<Launches> launches)
    : starting_(std::move(starting)), launches_(std::move(launches)) {}

void SessionResumes::resume(const SessionSummary& summary, Folder folder) {
    resume(summary, std::move(folder), KeyboardOwner::act());
}

void SessionResumes::resume(const SessionSummary& summary, Folder folder, KeyboardOwner::Act act) {
    if (!launches_) return;
    // The press asks for the session's terminal, which is asked for once the launch is known: the
    // ask carries the press, so what the person did meanwhile keeps the keyboard. The hold lives
    // in the task's body, so that it is given back however the task ends.
    std::weak_ptr<SessionResumes> weak = weak_from_this();
    auto resuming = [weak, summary, folder, act, hold = starting_->resuming(summary.key)](std::stop_token) -> QCoro::Task<> {
        auto resumes = weak.lock();
        if (!resumes) co_return;
        const auto held = resumes->launches_->heldKey(summary);
        auto asking = resumes->resumeAskingFirst(summary, folder, held, act);
        resumes.reset();
        co_await std::move(asking);
    };
    detachUITask(UITask(std::move(resuming), "resume"));
}

QCoro::Task<> SessionResumes::resumeAskingFirst(SessionSummary summary, Folder folder, std::optional<SessionKey> held,
                                                KeyboardOwner::Act act) {
    if (!launches_) co_return;
    std::weak_ptr<SessionResumes> weak = weak_from_this();
    // The runner's calls outlive the resumes, which the window may close meanwhile.
    const Launches launches = *launches_;
    auto guarding = launches.check(summary, folder);
    LaunchGuardAnswer answer = co_await std::move(guarding);
    auto resumes = weak.lock();
    if (!resumes) co_return;
    if (const auto* prompt = answer.as<ExternalSessionPrompt>()) {
        resumes->copyQuestion.set(*prompt);
        co_return;
    }
    if (const auto* unanswered = answer.as<UnansweredMachinePrompt>()) {
        resumes->machineQuestion.set(*unanswered);
        co_return;
    }
    resumes.reset();
    auto resuming = launches.resume(summary, folder);
    const auto key = co_await std::move(resuming);
    if (!key || weak.expired()) co_return;
    if (held && *held != *key) {
        auto forgetting = launches.forgetIfEnded(*held);
        co_await std::move(forgetting);
    }
    if (auto back = weak.lock()) back->window.open(summary, act);
}

void SessionResumes::resumeFromPrompt(const ExternalSessionPrompt& prompt, Launch launching, const char* name) {
    copyQuestion.set(std::nullopt);
    if (!launches_) return;
    std::weak_ptr<SessionResumes> weak = weak_from_this();
    // The answer asks for the session's terminal, which takes it once the launch is known.
    auto resuming = [weak, session = prompt.session, folder = prompt.directory, launching = std::move(launching),
                     act = KeyboardOwner::act(), hold = starting_->resuming(prompt.session.key)](std::stop_token) -> QCoro::Task<> {
        auto launch = launching(session, folder);
        const auto key = co_await std::move(launch);
        auto back = weak.lock();
        if (back && key) back->window.open(session, act);
    };
    detachUITask(UITask(std::move(resuming), name));
}

void SessionResumes::stopExternalAndResume(const ExternalSessionPrompt& prompt,
                                           std::vector<ExternalSessionPrompt::Action::Stoppable> stopping) {
    copyQuestion.set(std::nullopt);
    if (!launches_) return;
    std::weak_ptr<SessionResumes> weak = weak_from_this();
    auto taking = [weak, takeOver = launches_->takeOver, session = prompt.session, folder = prompt.directory,
                   stopping = std::move(stopping), act = KeyboardOwner::act(),
                   hold = starting_->resuming(prompt.session.key)](std::stop_token) -> QCoro::Task<> {
        auto takeover = takeOver(session, folder, stopping);
        SessionRunner::Takeover result = co_await std::move(takeover);
        auto resumes = weak.lock();
        if (!resumes) co_return;
        switch (result.kind) {
            case SessionRunner::Takeover::Kind::resumed:
                resumes->window.open(session, act);
                break;
            case SessionRunner::Takeover::Kind::machineDidNotAnswer:
                resumes->machineQuestion.set(result.unanswered);
                break;
            case SessionRunner::Takeover::Kind::ask:
                resumes->copyQuestion.set(result.prompt);
                break;
            case SessionRunner::Takeover::Kind::notResumed:
                break;
        }
    };
    detachUITask(UITask(std::move(taking), "stop elsewhere and resume"));
}

void SessionResumes::resumeAfterCodex(const ExternalSessionPrompt& prompt) {
    if (!launches_) return copyQuestion.set(std::nullopt);
    resumeFromPrompt(prompt, launches_->resume, "resume after codex");
}

void SessionResumes::resumeAlongsideExternal(const ExternalSessionPrompt& prompt) {
    if (!launches_) return copyQuestion.set(std::nullopt);
    resumeFromPrompt(prompt, launches_->resumeAlongside, "resume alongside");
}

void SessionResumes::askMachineAgain(const UnansweredMachinePrompt& prompt) {
    machineQuestion.set(std::nullopt);
    if (!launches_) return;
    std::weak_ptr<SessionResumes> weak = weak_from_this();
    auto asking = [weak, session = prompt.session, folder = prompt.directory, act = KeyboardOwner::act(),
                   hold = starting_->resuming(prompt.session.key)](std::stop_token) -> QCoro::Task<> {
        auto resumes = weak.lock();
        if (!resumes) co_return;
        auto guarded = resumes->resumeAskingFirst(session, folder, std::nullopt, act);
        resumes.reset();
        co_await std::move(guarded);
    };
    detachUITask(UITask(std::move(asking), "ask the machine again"));
}

void SessionResumes::openHere(const ExternalSessionPrompt& prompt, const std::string& tmuxTarget,
                              const ProcessRef& process) {
    copyQuestion.set(std::nullopt);
    if (!launches_) return;
    std::weak_ptr<SessionResumes> weak = weak_from_this();
    auto opening = [weak, openHere = launches_->openHere, session = prompt.session, target = tmuxTarget, process,
                    proof = prompt.proof(process), act = KeyboardOwner::act()](std::stop_token) -> QCoro::Task<> {
        auto viewing = openHere(session, target, process, proof);
        const auto key = co_await std::move(viewing);
        auto back = weak.lock();
        if (back && key) back->window.open(session, act);
    };
    detachUITask(UITask(std::move(opening), "open elsewhere here"));
}

}  // namespace kestrow
