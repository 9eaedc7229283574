/*
 * Resolves terminal themes by asking the theme model, with the built-in light theme as the answer
 * when there is no model. Reads and writes of themes go through themes(), which hides the model
 * when there is no runner, so a non-null model also means that runner_ can be used. A session can
 * be known by two keys, its summary's and the one it runs under. theme() looks at the running key
 * first, so setTheme() writes to both and carryTheme() copies a choice from one key to another.
 */
#include "KestrowUI/WindowSessions/SessionThemes.h"

#include "KestrowModel/ProjectKey.h"
#include "KestrowUI/Themes/ThemeModel.h"
#include "KestrowUI/WindowSessions/WindowSessions.h"

namespace kestrow {

SessionThemes::SessionThemes(std::shared_ptr<ThemeModel> themes, std::shared_ptr<SessionRunner> runner,
                             std::shared_ptr<WindowSessions> sessions)
    : themes_(std::move(themes)), runner_(std::move(runner)), sessions_(std::move(sessions)) {}

// Returns a reference, so the empty pointer is a static that outlives the call.
const std::shared_ptr<ThemeModel>& SessionThemes::themes() const {
    static const std::shared_ptr<ThemeModel> none;
    return runner_ ? themes_ : none;
}

TerminalTheme SessionThemes::theme(const SessionSummary& summary) const {
    const std::shared_ptr<ThemeModel>& model = themes();
    if (!model) return TerminalTheme::kestrowLight();
    // A running session shows the theme of what it runs under: its own choice, then its user
    // projects, its project and the project it is a worktree of.
    if (std::optional<SessionKey> running = sessions_->runningKey(summary)) {
        if (std::optional<SessionRunner::Running> record = runner_->runningRecord(*running)) {
            return model->theme(record->session, record->userProjects, record->project, record->parentProject);
        }
        // The key runs but the runner has no record of it, so no project can be named and only the
        // key itself is passed.
        return model->theme(*running, {}, std::nullopt, std::nullopt);
    }
    return model->theme(summary);
}

TerminalTheme SessionThemes::editorTheme(const std::optional<std::filesystem::path>& root) const {
    const std::optional<SessionSummary>& front = sessions_->openSession();
    // The front session's theme is resolved by theme(), so the editor also follows the key that
    // session runs under.
    return editorTheme(front ? std::optional(theme(*front)) : std::nullopt, root, themes().get());
}

TerminalTheme SessionThemes::editorTheme(const std::optional<TerminalTheme>& front,
                                         const std::optional<std::filesystem::path>& root, const ThemeModel* themes) {
    if (front) return *front;
    if (!themes) return TerminalTheme::kestrowLight();
    const std::optional<ProjectKey> folder =
        root ? std::optional(ProjectKey(std::nullopt, ProjectKey::canonical(*root))) : std::nullopt;
    // No session is passed, so a choice made for a single session plays no part here; without a
    // root the folder is empty too.
    return themes->theme(std::nullopt, {}, folder, std::nullopt);
}

void SessionThemes::setTheme(const std::optional<ThemeID>& theme, const SessionSummary& summary) {
    const std::shared_ptr<ThemeModel>& model = themes();
    if (!model) return;
    model->setTheme(theme, summary.key);
    // A conversation that runs under another key: its live terminal follows the choice too.
    if (std::optional<SessionKey> running = sessions_->runningKey(summary); running && *running != summary.key) {
        model->setTheme(theme, *running);
    }
}

void SessionThemes::carryTheme(const SessionKey& launchKey, const SessionKey& conversation) {
    const std::shared_ptr<ThemeModel>& model = themes();
    if (!model) return;
    const auto& chosen = model->library().sessionThemes;
    auto own = chosen.find(launchKey);
    // With a theme on launch key A and none on conversation B, B gets A's theme and A keeps its
    // entry. If B already has an entry, it stays as it is.
    if (own == chosen.end() || chosen.contains(conversation)) return;
    model->setTheme(own->second, conversation);
}

}  // namespace kestrow
