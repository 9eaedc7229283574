#include "KestrowUI/App/AppModel.h"


namespace kestrow {

namespace {

std::string keyText(const std::filesystem::path& folder, const std::optional<MachineID>& machine) {
    return machine ? ProjectKey(machine, ProjectKey::canonicalOnAnotherMachine(folder.string())).rawValue()
                   : ProjectKey(std::nullopt, ProjectKey::canonical(folder)).rawValue();
}

}  // namespace

void AppModel::beginResuming(const SessionKey& key) {
    resumeRequested.modify([&](auto& counts) { ++counts[key]; });
}

void AppModel::endResuming(const SessionKey& key) {
    resumeRequested.modify([&](auto& counts) {
        auto found = counts.find(key);
        if (found != counts.end() && --found->second <= 0) counts.erase(found);
    });
}

bool AppModel::isStarting(const SessionKey& key) const {
    return resumeRequested.get().contains(key) || restarting.get().contains(key);
}

void AppModel::resume(const SessionSummary& summary, std::optional<std::filesystem::path> folder) {
    resume(summary, std::move(folder), KeyboardOwner::act());
}

void AppModel::resume(const SessionSummary& summary, std::optional<std::filesystem::path> folder, KeyboardOwner::Act act) {
    if (!runner) {
        return;
    }
    beginResuming(summary.key);
    // The press asks for the session's terminal, which the model asks for once the launch is
    // known: the ask carries the press, so what the person did meanwhile keeps the keyboard.
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto resuming = [weak, summary, folder, act](std::stop_token) -> QCoro::Task<> {
        auto model = weak.lock();
        if (!model) co_return;
        // The conversation is resumed from the session the list shows for it.
        const SessionSummary target = summary;
        model->beginResuming(target.key);
        const auto held = model->runner ? model->runner->heldKey(summary) : std::nullopt;
        auto asking = model->resumeAskingFirst(target, folder, held, act);
        model.reset();
        co_await std::move(asking);
        if (auto back = weak.lock()) {
            back->endResuming(target.key);
            back->endResuming(summary.key);
        }
    };
    detachUITask(UITask(std::move(resuming), "resume"));
}

QCoro::Task<> AppModel::resumeAskingFirst(SessionSummary summary, std::optional<std::filesystem::path> folder,
                                          std::optional<SessionKey> held, KeyboardOwner::Act act) {
    if (!runner) co_return;
    std::weak_ptr<AppModel> weak = weak_from_this();
    const auto shared = runner;
    auto guarding = shared->launchGuard(summary, folder);
    LaunchGuardAnswer answer = co_await std::move(guarding);
    auto model = weak.lock();
    if (!model) co_return;
    if (const auto* prompt = answer.as<ExternalSessionPrompt>()) {
        model->externalPrompt.set(*prompt);
        co_return;
    }
    if (const auto* unanswered = answer.as<UnansweredMachinePrompt>()) {
        model->unansweredMachinePrompt.set(*unanswered);
        co_return;
    }
    model.reset();
    auto resuming = shared->resume(summary, folder);
    const auto key = co_await std::move(resuming);
    if (!key || weak.expired()) co_return;
    if (held && *held != *key) {
        if (auto entry = shared->runningRecord(*held); entry && entry->hasEnded()) {
            auto forgetting = shared->forget(*held);
            co_await std::move(forgetting);
        }
    }
    if (auto back = weak.lock()) {
        back->windowSessions().open(summary, true, act);
    }
}

std::optional<ProjectRef> AppModel::knownProject(const std::filesystem::path& folder,
                                                 const std::optional<MachineID>& machine) const {
    const std::string asked = keyText(folder, machine);
    for (const auto& group : browser.groups()) {
        if (group.project && keyText(group.project->path, group.project->machine) == asked) {
            return group.project;
        }
    }
    return std::nullopt;
}

}  // namespace kestrow
