#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Usage/UsageCounters.h"

namespace kestrow {

namespace {

using Launching = std::function<QCoro::Task<std::optional<SessionKey>>(SessionRunner&, SessionSummary,
                                                                        std::optional<std::filesystem::path>)>;

// Resumes the prompt's session through `launching`, holding it as starting meanwhile.
void resumeFromPrompt(const std::shared_ptr<AppModel>& model, const ExternalSessionPrompt& prompt, Launching launching,
                      const char* name) {
    model->externalPrompt.set(std::nullopt);
    if (!model->runner) {
        return;
    }
    model->beginResuming(prompt.session.key);
    std::weak_ptr<AppModel> weak = model;
    // The answer asks for the session's terminal, which takes it once the launch is known.
    auto resuming = [weak, runner = model->runner, session = prompt.session, folder = prompt.directory,
                     launching = std::move(launching), act = KeyboardOwner::act()](std::stop_token) -> QCoro::Task<> {
        auto launch = launching(*runner, session, folder);
        const auto key = co_await std::move(launch);
        auto back = weak.lock();
        if (!back) co_return;
        if (key) {
            back->windowSessions().open(session, true, act);
        }
        back->endResuming(session.key);
    };
    detachUITask(UITask(std::move(resuming), name));
}

}  // namespace

void AppModel::openExternalHere(const ExternalSessionPrompt& prompt, const std::string& tmuxTarget,
                                const ProcessRef& process) {
    externalPrompt.set(std::nullopt);
    if (!runner) {
        return;
    }
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto opening = [weak, runner = runner, session = prompt.session, target = tmuxTarget, process,
                    proof = prompt.proof(process), act = KeyboardOwner::act()](std::stop_token) -> QCoro::Task<> {
        auto viewing = runner->openHere(session, target, process, proof);
        const auto key = co_await std::move(viewing);
        auto model = weak.lock();
        if (!model || !key) co_return;
        // Another computer's session seen here is a use of the machines, as its shells and files are.
        if (session.machine()) {
            if (auto counters = runner->usage.lock()) counters->record(UsageWeek::Event::used(UsageWeek::Feature::machine));
        }
        model->sessions_->open(session, true, act);
    };
    detachUITask(UITask(std::move(opening), "open elsewhere here"));
}

void AppModel::stopExternalAndResume(const ExternalSessionPrompt& prompt,
                                     std::vector<ExternalSessionPrompt::Action::Stoppable> stopping) {
    externalPrompt.set(std::nullopt);
    if (!runner) {
        return;
    }
    beginResuming(prompt.session.key);
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto taking = [weak, runner = runner, session = prompt.session, folder = prompt.directory,
                   stopping = std::move(stopping), act = KeyboardOwner::act()](std::stop_token) -> QCoro::Task<> {
        auto takeover = runner->takeOver(session, folder, stopping);
        SessionRunner::Takeover result = co_await std::move(takeover);
        auto model = weak.lock();
        if (!model) co_return;
        switch (result.kind) {
            case SessionRunner::Takeover::Kind::resumed:
                model->sessions_->open(session, true, act);
                break;
            case SessionRunner::Takeover::Kind::machineDidNotAnswer:
                model->unansweredMachinePrompt.set(result.unanswered);
                break;
            case SessionRunner::Takeover::Kind::ask:
                model->externalPrompt.set(result.prompt);
                break;
            case SessionRunner::Takeover::Kind::notResumed:
                break;
        }
        model->endResuming(session.key);
    };
    detachUITask(UITask(std::move(taking), "stop elsewhere and resume"));
}

void AppModel::resumeAfterCodex(const ExternalSessionPrompt& prompt) {
    Launching launching = [](SessionRunner& runner, SessionSummary session, std::optional<std::filesystem::path> folder) {
        return runner.resume(std::move(session), std::move(folder));
    };
    resumeFromPrompt(shared_from_this(), prompt, std::move(launching), "resume after codex");
}

void AppModel::resumeAlongsideExternal(const ExternalSessionPrompt& prompt) {
    Launching launching = [](SessionRunner& runner, SessionSummary session, std::optional<std::filesystem::path> folder) {
        return runner.resumeAlongside(std::move(session), std::move(folder));
    };
    resumeFromPrompt(shared_from_this(), prompt, std::move(launching), "resume alongside");
}

void AppModel::askMachineAgain(const UnansweredMachinePrompt& prompt) {
    unansweredMachinePrompt.set(std::nullopt);
    if (!runner) {
        return;
    }
    beginResuming(prompt.session.key);
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto asking = [weak, session = prompt.session, folder = prompt.directory,
                   act = KeyboardOwner::act()](std::stop_token) -> QCoro::Task<> {
        auto model = weak.lock();
        if (!model) co_return;
        auto guarded = model->resumeAskingFirst(session, folder, std::nullopt, act);
        model.reset();
        co_await std::move(guarded);
        if (auto back = weak.lock()) {
            back->endResuming(session.key);
        }
    };
    detachUITask(UITask(std::move(asking), "ask the machine again"));
}

}  // namespace kestrow
