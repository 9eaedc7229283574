/*
 * Takes a session running outside the app into a view here: the runner opens it in a task, and the
 * model then brings it up as an open session.
 */
#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Usage/UsageCounters.h"

namespace kestrow {

void AppModel::openExternalHere(const ExternalSessionPrompt& prompt, const std::string& tmuxTarget,
                                const ProcessRef& process) {
    externalPrompt.set(std::nullopt);
    if (!runner) {
        return;
    }
    std::weak_ptr<AppModel> weak = weak_from_this();
    // The keyboard act is taken now, at the request, and handed to open after the wait, so it
    // reflects the moment the user asked.
    auto opening = [weak, runner = runner, session = prompt.session, target = tmuxTarget, process,
                    proof = prompt.proof(process), act = KeyboardOwner::act()](std::stop_token) -> QCoro::Task<> {
        auto viewing = runner->openHere(session, target, process, proof);
        const auto key = co_await std::move(viewing);
        auto model = weak.lock();
        // Without a key the view did not open, so nothing is counted or shown.
        if (!model || !key) co_return;
        // Another computer's session seen here is a use of the machines, as its shells and files are.
        if (session.machine()) {
            if (auto counters = runner->usage.lock()) counters->record(UsageWeek::Event::used(UsageWeek::Feature::machine));
        }
        model->sessions_->open(session, true, act);
    };
    detachUITask(UITask(std::move(opening), "open elsewhere here"));
}

}  // namespace kestrow
