/*
 * Works out which terminal theme a session shows and carries it to the views, to the shells beside
 * it and to the colours told to new programs. theme() resolves it from the record's projects, and
 * applyTheme() and applyThemes() push the result out by execution id. The colours an execution was
 * first noted with are kept in startColours, so that keepsEarlierColours() can tell whether the
 * theme has moved on since. Without a model or a record the lookups fall back to defaults rather
 * than fail.
 */
#include "KestrowUI/Runner/SessionRunner.h"

#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "KestrowUI/Themes/ThemeModel.h"

#include <unordered_set>

namespace kestrow {

void SessionRunner::setThemes(std::shared_ptr<ThemeModel> model) {
    themes.set(std::move(model));
    // The model has to be set before this loop, because noteStartColours returns at once without
    // one.
    for (const auto& [key, record] : running.get()) noteStartColours(key);
    // Shells beside a session show a shade of its theme.
    std::weak_ptr<SessionRunner> weak = weak_from_this();
    // shells is a member of the runner, so a shared pointer held here would keep the runner alive
    // through itself. The fallback pointer is captured apart, for a call that comes when the
    // runner is gone.
    shells.theme = [weak, fallback = services_.terminals](const SessionKey& key) {
        if (auto runner = weak.lock()) return runner->theme(key);
        return fallback != nullptr ? fallback->defaultTheme() : TerminalTheme::kestrowDark();
    };
}

TerminalTheme SessionRunner::theme(const SessionKey& key) const {
    const auto& model = themes.get();
    if (!model) return services_.terminals != nullptr ? services_.terminals->defaultTheme() : TerminalTheme::kestrowDark();
    const auto record = runningRecord(key);
    // Without a record no project is known, so the model gets the key alone.
    if (!record) return model->theme(key, {}, std::nullopt, std::nullopt);
    return model->theme(key, record->userProjects, record->project, record->parentProject);
}

TerminalAppearance SessionRunner::terminalAppearance(const SessionKey& key) const {
    const auto record = runningRecord(key);
    const auto execution = record ? std::optional(record->execution.id) : std::nullopt;
    if (services_.terminals == nullptr) return {};
    return services_.terminals->terminalAppearance(execution, theme(key));
}

// Also serves a stored session that has no record: the theme comes from the summary itself, and
// the record only supplies the execution id if there is one.
TerminalAppearance SessionRunner::terminalAppearance(const SessionSummary& summary) const {
    if (services_.terminals == nullptr) return {};
    const auto record = runningRecord(summary.key);
    const auto execution = record ? std::optional(record->execution.id) : std::nullopt;
    const auto& model = themes.get();
    return services_.terminals->terminalAppearance(execution, model ? model->theme(summary)
                                                                    : services_.terminals->defaultTheme());
}

void SessionRunner::applyTheme(const SessionKey& key) {
    const auto record = runningRecord(key);
    if (!record || services_.terminals == nullptr) return;
    services_.terminals->apply(theme(key), record->execution.id);
}

void SessionRunner::applyThemes() {
    if (services_.terminals == nullptr) return;
    // First the default, so that views without a theme of their own and the shells' fallback
    // follow the application theme in this same pass.
    if (const auto& model = themes.get()) {
        const TerminalTheme app = model->appTheme();
        services_.terminals->setDefaultTheme(app);
        // What a program started from now on hears before its view is made.
        if (services_.processes) services_.processes->setProgramColours(app.foreground, app.background);
    }
    // Ended records are included, so a last screen still on show changes with the rest.
    for (const auto& [key, record] : running.get()) services_.terminals->apply(theme(key), record.execution.id);
    shells.applyThemes();
}

void SessionRunner::noteStartColours(const SessionKey& key) {
    if (!themes.get()) return;
    const auto record = runningRecord(key);
    // The first note of an execution stands: a later call, after a theme change, must not
    // overwrite the colours it started with.
    if (!record || record->hasEnded() || startColours.get().contains(record->execution.id)) return;
    const TerminalTheme now = theme(key);
    std::unordered_set<ExecutionID> recorded;
    for (const auto& [any, each] : running.get()) recorded.insert(each.execution.id);
    startColours.modify([&](auto& all) {
        // Executions that left the records are forgotten here, so the table stays as small as they.
        std::erase_if(all, [&](const auto& entry) { return !recorded.contains(entry.first); });
        // The execution was read from the records, so the pruning above cannot have counted it as
        // gone.
        all.emplace(record->execution.id, StartColours{now.foreground, now.background});
    });
}

// Compares by value, not by whether a change took place. An execution noted as white on black
// gives true while its theme is black on white, and false again once the theme returns to white on
// black.
bool SessionRunner::keepsEarlierColours(const SessionKey& key) const {
    const auto record = runningRecord(key);
    if (!record || record->hasEnded() || !themes.get()) return false;
    const auto& noted = startColours.get();
    const auto found = noted.find(record->execution.id);
    if (found == noted.end()) return false;
    const TerminalTheme now = theme(key);
    return StartColours{now.foreground, now.background} != found->second;
}

void SessionRunner::showAgain(const SessionKey& key) {
    const auto record = runningRecord(key);
    if (!record || !record->execution.isLive()) return;
    auto found = io_.find(record->execution.id);
    if (found == io_.end()) return;
    auto showing = [io = found->second](std::stop_token) -> QCoro::Task<> {
        auto shown = [io] { io->shown(); };
        co_await inBackground(shown);
    };
    detachUITask(UITask(std::move(showing), "show a session again"));
}

// Null when there is no record, no terminal registry or no io entry for the execution, so callers
// must check.
KestrowTerminalView* SessionRunner::terminalView(const SessionKey& key) const {
    const auto record = runningRecord(key);
    if (!record || services_.terminals == nullptr) return nullptr;
    auto found = io_.find(record->execution.id);
    if (found == io_.end()) return nullptr;
    return services_.terminals->view(record->execution.id, found->second, std::nullopt, false);
}

}  // namespace kestrow
